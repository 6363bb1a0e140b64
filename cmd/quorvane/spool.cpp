#include "spool.hpp"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "system.hpp"
#include "platform/env.hpp"
#include "quorvane/stream.hpp"

#include <sodium.h>

#ifndef QUORVANE_NO_OPENSSL
#include <openssl/evp.h>
#endif

namespace quorvane::cmd {

// A few threads that read back and check blocks while the calling thread
// writes out the ones checked before. Jobs are queued under a group (the
// batch they read into), so the calling thread waits only before it uses
// that batch, and it runs queued jobs itself while it waits.
class TagWorkers {
 public:
  using Job = std::function<void()>;
  static constexpr std::size_t kGroups = 2;

  explicit TagWorkers(unsigned threads) {
    // As every helper thread: a signal from outside goes to the calling thread.
    const EndingSignalsHeld held;
    for (unsigned t = 0; t < threads; ++t) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;  // fewer threads; with none, wait() runs every job
      }
    }
  }

  ~TagWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  TagWorkers(const TagWorkers&) = delete;
  TagWorkers& operator=(const TagWorkers&) = delete;

  // Queues job(0) to job(count - 1), at once so that the workers wake once.
  void submit(std::size_t group, std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted one by one, so that a shortage of memory midway leaves the
      // count of what was queued right.
      for (std::size_t i = 0; i < count; ++i) {
        queue_.emplace_back(group, [job, i] { job(i); });
        ++open_[group];
      }
    }
    if (count == 1) {
      work_.notify_one();
    } else {
      work_.notify_all();
    }
  }

  // Returns once no job of group is queued or running; passes on what a
  // job threw.
  void wait(std::size_t group) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (open_[group] > 0) {
      if (queue_.empty()) {
        done_.wait(lock);
      } else {
        runOne(lock);
      }
    }
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

  // Returns once no job of any group is queued or running, whatever they
  // threw: for a way out, by an exception, on which the buffers the jobs
  // write into go.
  void settle() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    while (std::any_of(open_.begin(), open_.end(), [](std::size_t n) { return n > 0; })) {
      if (queue_.empty()) {
        done_.wait(lock);
      } else {
        runOne(lock);
      }
    }
    thrown_ = nullptr;  // the way out carries an exception of its own
  }

 private:
  // Takes the oldest job and runs it with the lock let go.
  void runOne(std::unique_lock<std::mutex>& lock) {
    auto [group, job] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr thrown;
    try {
      job();
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    if (thrown && !thrown_) thrown_ = thrown;
    if (--open_[group] == 0) done_.notify_all();
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      runOne(lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;  // a job was queued, or the workers stop
  std::condition_variable done_;  // a group's last job finished
  std::deque<std::pair<std::size_t, Job>> queue_;
  std::array<std::size_t, kGroups> open_{};
  std::exception_ptr thrown_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: started once all the rest is in place
};

// Fill's second thread: it keeps each buffer the reading thread filled, in
// the order handed (tags its blocks and writes them to the file), while the
// reading thread reads and hashes the next one. Writing the copy then costs
// the reading thread nothing but a hand-over.
class Copier {
 public:
  using Keep = std::function<Status(std::span<const std::uint8_t>)>;

  explicit Copier(Keep keep) : keep_(std::move(keep)) {
    // As every helper thread: a signal from outside goes to the calling thread.
    const EndingSignalsHeld held;
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
      // No thread to be had: hand() keeps on the calling thread.
    }
  }

  // Buffers handed and not yet kept are dropped: the copy is of no use
  // once the reading has failed.
  ~Copier() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  // Queues bytes to be kept; they must stay as they are until wait() says
  // they were.
  void hand(std::span<const std::uint8_t> bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++handed_;
    if (!thread_.joinable()) {
      lock.unlock();
      run(bytes);
      return;
    }
    queue_.push_back(bytes);
    lock.unlock();
    work_.notify_one();
  }

  // Returns once at most most of the buffers handed are still to be kept,
  // or once keeping one failed, with that failure; passes on what keeping
  // threw.
  Status wait(std::size_t most) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return failed() || handed_ - kept_ <= most; });
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    if (failure_) return *failure_;
    return {};
  }

 private:
  bool failed() const { return failure_.has_value() || thrown_ != nullptr; }

  // Keeps bytes unless an earlier buffer failed, and counts them kept.
  void run(std::span<const std::uint8_t> bytes) {
    std::optional<Error> failure;
    std::exception_ptr thrown;
    bool skip = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      skip = failed();
    }
    if (!skip) {
      try {
        if (Status s = keep_(bytes); !s) failure = s.error();
      } catch (...) {
        thrown = std::current_exception();
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure && !failed()) failure_ = std::move(failure);
      if (thrown && !failed()) thrown_ = thrown;
      ++kept_;
    }
    done_.notify_all();
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const std::span<const std::uint8_t> bytes = queue_.front();
      queue_.pop_front();
      lock.unlock();
      run(bytes);
      lock.lock();
    }
  }

  Keep keep_;
  std::mutex mutex_;
  std::condition_variable work_;  // a buffer was handed, or the thread stops
  std::condition_variable done_;  // a buffer was kept
  std::deque<std::span<const std::uint8_t>> queue_;
  std::uint64_t handed_ = 0;
  std::uint64_t kept_ = 0;
  std::optional<Error> failure_;
  std::exception_ptr thrown_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once all the rest is in place
};

namespace {

// Tag blocks read back at once: what one batch of the workers checks while
// the calling thread writes out the batch before.
constexpr std::size_t kReplayBlocks = 16;

// Fill's buffers: a block is read into one while the copier keeps those
// read into the others.
constexpr std::size_t kFillBuffers = 4;
constexpr std::size_t kFillBlock = std::size_t{256} * 1024;

// Helper threads for checking the copy besides the calling thread: enough
// that checking keeps pace with writing out, few enough to leave the
// machine to others.
unsigned tagThreads() { return std::min(availableProcessors(), 9u) - 1; }

// Page-aligned: the system copies file pages into it (see drain.cpp).
struct alignas(4096) Page {
  std::uint8_t bytes[4096];
};

// Writes all of bytes to file, adding what it wrote to written.
Status writeCounting(File& file, std::span<const std::uint8_t> bytes, const std::string& name,
                     std::uint64_t& written) {
  while (!bytes.empty()) {
    Result<std::size_t> n = writeSome(file, bytes, name);
    if (!n) return n.error();
    // A file never takes zero bytes without an error; treat it as one rather than spin.
    if (*n == 0) return Error("write " + name + ": Input/output error");
    bytes = bytes.subspan(*n);
    written += *n;
  }
  return {};
}

}  // namespace

Result<PlacedTemp> openUnnamedTemp(const std::vector<std::string>& dirs, bool tryUnnamed) {
  if (dirs.empty()) return Error("no directory for a temporary file");
  std::optional<Error> failure;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    Result<TempFile> temp = dirs[i].empty() ? openMemoryTemp() : openTempIn(dirs[i], tryUnnamed);
    if (temp) return PlacedTemp{std::move(temp).value(), i};
    failure = temp.error();
    if (!isUnusablePlace(*failure)) break;
  }
  return *failure;
}

#ifndef QUORVANE_NO_OPENSSL
struct BlockMac::OpenSsl {
  OSSL_LIB_CTX* library = nullptr;
  EVP_CIPHER* aead = nullptr;

  OpenSsl() = default;
  OpenSsl(const OpenSsl&) = delete;
  OpenSsl& operator=(const OpenSsl&) = delete;
  ~OpenSsl() {
    EVP_CIPHER_free(aead);
    OSSL_LIB_CTX_free(library);
  }
};
#endif

BlockMac::BlockMac(const SecretArray<kKeySize>& key) : key_(key) {
  static_assert(kKeySize == crypto_aead_chacha20poly1305_ietf_KEYBYTES);
  static_assert(kTagSize == crypto_aead_chacha20poly1305_ietf_ABYTES);
  // Idempotent; it picks libsodium's fastest code for this processor, and a
  // failure leaves the portable code, which gives the same tags.
  static const int sodium = sodium_init();
  (void)sodium;
#ifndef QUORVANE_NO_OPENSSL
  // A library context of its own: the system's OpenSSL configuration (a
  // FIPS setting, say) is neither loaded nor relied upon.
  auto ossl = std::make_unique<OpenSsl>();
  ossl->library = OSSL_LIB_CTX_new();
  if (ossl->library != nullptr) {
    ossl->aead = EVP_CIPHER_fetch(ossl->library, "ChaCha20-Poly1305", nullptr);
  }
  if (ossl->aead != nullptr) ossl_ = std::move(ossl);
#endif
}

BlockMac::~BlockMac() = default;

BlockMac::Bytes BlockMac::Tag(std::uint64_t index, std::span<const std::uint8_t> block,
                              bool sodiumOnly) const {
  // The index, little-endian, then four zero bytes.
  std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
  for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(index >> (8 * i));
  Bytes tag{};
#ifndef QUORVANE_NO_OPENSSL
  if (ossl_ && !sodiumOnly && block.size() <= static_cast<std::size_t>(INT_MAX)) {
    // A context per tag: threads share nothing but the fetched algorithm.
    // Freeing it wipes the key and the Poly1305 state it held.
    EVP_CIPHER_CTX* aead = EVP_CIPHER_CTX_new();
    int length = 0;
    const bool made =
        aead != nullptr &&
        EVP_EncryptInit_ex2(aead, ossl_->aead, key_.data(), nonce.data(), nullptr) == 1 &&
        EVP_EncryptUpdate(aead, nullptr, &length, block.data(), static_cast<int>(block.size())) == 1 &&
        EVP_EncryptFinal_ex(aead, tag.data(), &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(aead, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
    EVP_CIPHER_CTX_free(aead);
    if (made) return tag;
    // No memory for a context: libsodium gives the same tag.
  }
#else
  (void)sodiumOnly;
#endif
  // Wipes its one-time key and Poly1305 state before returning. The
  // message is empty; its pointer must still point somewhere.
  std::uint8_t none = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(&none, tag.data(), nullptr, nullptr, 0,
                                                     block.data(), block.size(), nullptr,
                                                     nonce.data(), key_.data());
  return tag;
}

Spool::Spool(std::vector<std::string> dirs, std::size_t memoryLimit)
    : dirs_(std::move(dirs)), memoryLimit_(memoryLimit) {}

// The file has no name: closing it frees its space.
Spool::~Spool() = default;

Status Spool::spill() {
  // A key of this copy's own, drawn only once the bytes leave memory.
  SecretArray<BlockMac::kKeySize> key;
  if (Status drawn = ReadFull(SystemRandom(), key.bytes); !drawn) return drawn;
  mac_ = std::make_unique<BlockMac>(key);
  Result<PlacedTemp> placed = openUnnamedTemp(dirs_);
  if (!placed) return placed.error();
  file_ = std::move(placed->temp.file);
  name_ = std::move(placed->temp.where);
  place_ = placed->index;
  partial_.reserve(kTagBlock);
  const std::vector<std::uint8_t> memory = std::move(memory_);
  memory_.clear();
  return keep(memory);
}

Spool::Tag Spool::tagOf(std::uint64_t index, std::span<const std::uint8_t> block) const {
  return mac_->Tag(index, block);
}

Status Spool::keep(std::span<const std::uint8_t> bytes) {
  // The first bytes finish the block left unfinished: it happens only where
  // a read came back short.
  std::size_t at = 0;
  if (!partial_.empty()) {
    at = std::min(kTagBlock - partial_.size(), bytes.size());
    partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    if (partial_.size() == kTagBlock) {
      tags_.push_back(tagOf(tags_.size(), partial_));
      partial_.clear();
    }
  }
  for (; bytes.size() - at >= kTagBlock; at += kTagBlock) {
    tags_.push_back(tagOf(tags_.size(), bytes.subspan(at, kTagBlock)));
  }
  partial_.insert(partial_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return writeOut(bytes);
}

Status Spool::writeOut(std::span<const std::uint8_t> bytes) {
  for (;;) {
    const std::uint64_t before = size_;
    Status written = writeCounting(file_, bytes, name_, size_);
    if (written.ok()) return {};
    const Error& failure = written.error();
    if (!isUnusablePlace(failure)) return failure;
    bytes = bytes.subspan(static_cast<std::size_t>(size_ - before));
    if (Status moved = moveOn(failure); !moved) return moved;
  }
}

Status Spool::moveOn(Error failure) {
  // What is read back here is checked against the tags when replayed.
  std::vector<std::uint8_t> block(std::size_t{64} * 1024);
  for (;;) {
    if (place_ + 1 >= dirs_.size()) return failure;
    Result<PlacedTemp> next = openUnnamedTemp(std::vector<std::string>(
        dirs_.begin() + static_cast<std::ptrdiff_t>(place_) + 1, dirs_.end()));
    if (!next) return next.error();
    place_ += 1 + next->index;
    TempFile& to = next->temp;
    // Copy what is kept so far; the old copy stays the source until a new
    // place has taken all of it.
    Status copied;
    std::uint64_t copiedSize = 0;
    for (std::uint64_t at = 0; at < size_ && copied;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size_ - at));
      Result<std::size_t> n = readAt(file_, std::span(block.data(), want), at, name_);
      if (!n) return n.error();
      if (*n == 0) return Error("read " + name_ + ": Input/output error");
      copied = writeCounting(to.file, std::span(block.data(), *n), to.where, copiedSize);
      at += *n;
    }
    if (copied) {
      file_ = std::move(to.file);
      name_ = std::move(to.where);
      return {};
    }
    if (!isUnusablePlace(copied.error())) return copied;
    failure = copied.error();
  }
}

bool Spool::staysInMemory(std::size_t more) const {
  return !file_.valid() && memory_.size() + more <= memoryLimit_;
}

Status Spool::Append(std::span<const std::uint8_t> bytes) {
  if (staysInMemory(bytes.size())) {
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
    return {};
  }
  if (!file_.valid()) {
    Status s = spill();
    if (!s) return s;
  }
  return keep(bytes);
}

Status Spool::Fill(Stream& stream) {
  std::unique_ptr<Page[]> pages(new Page[kFillBuffers * kFillBlock / sizeof(Page)]);
  // Started once the bytes outgrow memory; ends before the buffers go,
  // whichever way this returns.
  std::optional<Copier> copier;
  // The buffer read into next, last handed kFillBuffers hand-overs ago: kept
  // once no more than kFillBuffers - 1 are still to be kept.
  std::size_t next = 0;
  for (;;) {
    std::uint8_t* buffer = reinterpret_cast<std::uint8_t*>(pages.get()) + next * kFillBlock;
    if (copier) {
      if (Status s = copier->wait(kFillBuffers - 1); !s) return s;
    }
    ReadResult r = stream.Read(std::span<std::uint8_t>(buffer, kFillBlock));
    if (r.n > 0) {
      const std::span<const std::uint8_t> bytes(buffer, r.n);
      if (!copier && staysInMemory(bytes.size())) {
        memory_.insert(memory_.end(), bytes.begin(), bytes.end());
      } else {
        if (!copier) copier.emplace([this](std::span<const std::uint8_t> b) { return Append(b); });
        copier->hand(bytes);
        next = (next + 1) % kFillBuffers;
      }
    }
    if (r.error) return *r.error;
    if (r.eof) return copier ? copier->wait(0) : Status{};
  }
}

Status Spool::Replay(const BlockSink& sink) {
  // Memory is the process's own: what is there is what was appended.
  if (!file_.valid()) return memory_.empty() ? Status{} : sink(memory_);

  const Tag last = partial_.empty() ? Tag{} : tagOf(tags_.size(), partial_);
  const std::uint64_t blocks = (size_ + kTagBlock - 1) / kTagBlock;
  const Error changed("the copy of the verified bytes in " + name_ +
                      " changed before it was written out");

  // Two batches of blocks: one is checked while the other is written out.
  constexpr std::size_t kBatchBytes = kReplayBlocks * kTagBlock;
  std::unique_ptr<Page[]> pages(new Page[2 * kBatchBytes / sizeof(Page)]);
  struct Batch {
    std::uint8_t* bytes = nullptr;
    std::uint64_t first = 0;  // its first block
    std::size_t count = 0;    // of blocks
    std::size_t size = 0;     // of bytes
    std::array<std::optional<Error>, kReplayBlocks> faults;
  };
  std::array<Batch, 2> batches;
  batches[0].bytes = reinterpret_cast<std::uint8_t*>(pages.get());
  batches[1].bytes = batches[0].bytes + kBatchBytes;

  // Reads back block first + j into the batch and compares its tag.
  auto check = [&](Batch& batch, std::size_t j) {
    const std::uint64_t index = batch.first + j;
    const std::uint64_t offset = index * kTagBlock;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kTagBlock, size_ - offset));
    std::span<std::uint8_t> into(batch.bytes + j * kTagBlock, length);
    std::size_t got = 0;
    while (got < length) {
      Result<std::size_t> n = readAt(file_, into.subspan(got), offset + got, name_);
      if (!n) {
        batch.faults[j] = n.error();
        return;
      }
      if (*n == 0) break;
      got += *n;
    }
    const Tag& want = index < tags_.size() ? tags_[static_cast<std::size_t>(index)] : last;
    if (got < length || crypto_verify_16(tagOf(index, into).data(), want.data()) != 0) {
      batch.faults[j] = changed;
    }
  };
  auto begin = [&](std::size_t which, std::uint64_t first) {
    Batch& batch = batches[which];
    batch.first = first;
    batch.count = static_cast<std::size_t>(std::min<std::uint64_t>(kReplayBlocks, blocks - first));
    batch.size = static_cast<std::size_t>(
        std::min<std::uint64_t>(batch.count * kTagBlock, size_ - first * kTagBlock));
    for (std::optional<Error>& f : batch.faults) f.reset();
    workers_->submit(which, batch.count, [&check, &batch](std::size_t j) { check(batch, j); });
  };

  if (blocks == 0) return {};
  if (!workers_) workers_ = std::make_unique<TagWorkers>(tagThreads());
  // Whichever way this returns, no job is left writing into the batches.
  struct Settled {
    TagWorkers& workers;
    explicit Settled(TagWorkers& w) : workers(w) {}
    Settled(const Settled&) = delete;
    Settled& operator=(const Settled&) = delete;
    ~Settled() { workers.settle(); }
  } settled(*workers_);
  begin(0, 0);
  workers_->wait(0);
  for (std::size_t turn = 0;; turn ^= 1) {
    Batch& ready = batches[turn];
    for (std::size_t j = 0; j < ready.count; ++j) {
      if (ready.faults[j]) return *ready.faults[j];
    }
    const std::uint64_t after = ready.first + ready.count;
    if (after < blocks) begin(turn ^ 1, after);
    Status out = sink(std::span<const std::uint8_t>(ready.bytes, ready.size));
    // The workers write into the other batch until they are done.
    workers_->wait(turn ^ 1);
    if (!out) return out;
    if (after >= blocks) return {};
  }
}

std::vector<std::string> spoolDirs() {
#ifdef _WIN32
  return {tempDirectory()};
#else
  return {tempDirectory(), std::string()};
#endif
}

}  // namespace quorvane::cmd
