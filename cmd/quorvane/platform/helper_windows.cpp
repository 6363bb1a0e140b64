// Windows runs no helper yet: PKCS#11 keys are refused before one is needed.
#include "platform/helper.hpp"

namespace quorvane::cmd {

namespace {
Error unsupported() { return Error("helper programs are not supported on Windows yet"); }
}  // namespace

HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept {
  channel_ = other.channel_;
  pid_ = other.pid_;
  other.channel_ = -1;
  other.pid_ = -1;
  return *this;
}

Result<HelperProcess> HelperProcess::start(const std::string&) { return unsupported(); }
Status HelperProcess::send(std::string_view) { return unsupported(); }
Status HelperProcess::receive(std::span<std::uint8_t>) { return unsupported(); }
void HelperProcess::finish() noexcept {}
Result<std::string> helperPath(std::string_view) { return unsupported(); }

}  // namespace quorvane::cmd
