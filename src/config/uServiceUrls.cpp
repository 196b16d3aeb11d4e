/*
 * Supplies the production and test service base URLs and the CA file path, each taken from its
 * override when that is non-empty and from zentrik_config otherwise; a single mutex guards all
 * three overrides for readers and SetServiceOverrides.
 */
#include "config/uServiceUrls.h"

#include <mutex>

#include "zentrik_config.h"

namespace {
std::mutex Lock;
std::string OverrideProduction, OverrideTest, OverrideCa;
}  // namespace

std::string ServiceBaseUrl(bool Test) {
  std::lock_guard<std::mutex> g(Lock);
  if (Test) return OverrideTest.empty() ? zentrik_config::TestUrl : OverrideTest;
  return OverrideProduction.empty() ? zentrik_config::ProductionUrl : OverrideProduction;
}

std::string ServiceCaFile() {
  std::lock_guard<std::mutex> g(Lock);
  return OverrideCa.empty() ? zentrik_config::CaFile : OverrideCa;
}

// Replaces all three overrides together, so an empty argument sends that setting back to its
// built-in value.
void SetServiceOverrides(const std::string& ProductionUrl, const std::string& TestUrl, const std::string& CaFile) {
  std::lock_guard<std::mutex> g(Lock);
  OverrideProduction = ProductionUrl;
  OverrideTest = TestUrl;
  OverrideCa = CaFile;
}
