#include "overwrite.hpp"

#include <algorithm>
#include <vector>

#include "cli.hpp"
#include "system.hpp"

namespace quorvane::cmd {

void refuseForeignLinks(const std::string& path) { check(checkLinkOwners(path)); }

void refuseSameKeyFiles(const std::string& secretPath, const std::string& publicPath) {
  if (sameFile(secretPath, publicPath)) {
    fail("the secret key and the public key must be different files");
  }
}

void refuseSignaturesOverInputs(const Options& opts) {
  const auto& files = opts.files.values;
  // Sorted once: a glob of thousands of files must not cost a comparison per pair.
  std::vector<Place> inputs;
  inputs.reserve(files.size());
  for (const std::string& file : files) {
    // Standard input is no file of the file system's to write over.
    if (!isStandardStream(file)) inputs.push_back(placeOf(file));
  }
  std::sort(inputs.begin(), inputs.end());
  const Place key = placeOf(opts.secretKeyPath);

  for (const std::string& file : files) {
    const std::string signature = signatureFile(opts, file);
    if (isStandardStream(signature)) continue;  // standard output
    refuseForeignLinks(signature);
    const Place output = placeOf(signature);
    if (std::binary_search(inputs.begin(), inputs.end(), output)) {
      failf("the signature file and the signed file must be different files: %s", {signature});
    }
    if (output == key) fail("the signature file and the secret key must be different files");
  }
}

}  // namespace quorvane::cmd
