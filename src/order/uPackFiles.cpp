#include "order/uPackFiles.h"

#include "order/uProgressLine.h"
#include "platform/uPlatform.h"

bool PackDocuments(const std::vector<std::string>& Documents, const std::string& VolumeBase, int64_t VolumeSize,
                   std::vector<std::string>& Volumes, std::string& Error,
                   const std::function<void(const std::string& Document)>& OnAdding,
                   const std::function<bool()>& Stop, const TLzma2Settings& Settings) {
  T7zSettings settings;
  settings.VolumeSize = VolumeSize;
  settings.Lzma2 = Settings;
  T7zWriter archive(VolumeBase, settings);
  for (const auto& d : Documents) archive.Add(d, Platform::ExtractFileName(d));

  // The volumes grow as the documents are read: one line with the rate of reading does.
  TProgressLine progress("Komprese", 0);
  archive.OnDocument = [&](const std::string& Path) {
    if (OnAdding) OnAdding(Path);
  };
  bool sized = false;
  archive.OnProgress = [&](int64_t Read, int64_t Total) {
    if (!sized) {
      progress.SetLabel("Komprese", Total);
      sized = true;
    }
    progress.Update(Read);
  };
  archive.Stop = Stop;
  const bool ok = archive.Finish();
  progress.Finish();
  Volumes = archive.Volumes();
  if (!ok) Error = archive.ErrorText();
  return ok;
}
