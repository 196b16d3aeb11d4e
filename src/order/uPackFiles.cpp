#include "order/uPackFiles.h"

#include "platform/uPlatform.h"

bool PackDocuments(const std::vector<std::string>& Documents, const std::string& VolumeBase, int64_t VolumeSize,
                   std::vector<std::string>& Volumes, std::string& Error,
                   const std::function<void(const std::string& Document)>& OnAdding,
                   std::stop_token Stop, const TLzma2Settings& Settings,
                   const std::function<void(int64_t Read, int64_t Total)>& OnProgress) {
  T7zSettings settings;
  settings.VolumeSize = VolumeSize;
  settings.Lzma2 = Settings;
  T7zWriter archive(VolumeBase, settings);
  for (const auto& d : Documents) archive.Add(d, Platform::ExtractFileName(d));

  archive.OnDocument = [&](const std::string& Path) {
    if (OnAdding) OnAdding(Path);
  };
  archive.OnProgress = OnProgress;
  archive.Stop = Stop;
  const bool ok = archive.Finish();
  Volumes = archive.Volumes();
  if (!ok) Error = archive.ErrorText();
  return ok;
}
