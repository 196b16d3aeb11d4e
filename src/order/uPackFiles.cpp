/*
 * Packs an order's documents into one multi-volume 7z archive inside a new private folder beside
 * VolumeBase, and deletes such volumes afterwards. PackDocuments makes the folder, gives each
 * document to T7zWriter under its bare file name, connects the callbacks and stop token, then
 * copies out the volume list whether or not packing succeeded. RemoveVolumes finds the folder
 * through the first volume, so it relies on every volume of one packing sharing the folder that
 * PackDocuments made.
 */
#include "order/uPackFiles.h"

#include "base/uStrings.h"
#include "messages/uMessages.h"
#include "platform/uPlatform.h"

bool PackDocuments(const std::vector<std::string>& Documents, const std::string& VolumeBase, int64_t VolumeSize,
                   std::vector<std::string>& Volumes, std::string& Error,
                   const std::function<void(const std::string& Document)>& OnAdding,
                   std::stop_token Stop, const TLzma2Settings& Settings,
                   const std::function<void(int64_t Read, int64_t Total)>& OnProgress) {
  // Cleared first, so an earlier list of the caller's never survives, not even after the early
  // failures below.
  Volumes.clear();
  if (Documents.empty()) {
    Error = MsgNoDocuments;
    return false;
  }
  // The temporary folder may be shared: the volumes go into a folder of their own there,
  // which nobody else can enter, plant a link in or predict; the volumes keep their names.
  std::string folder, err;
  const std::string temp = Platform::ExtractFilePath(VolumeBase);
  // A VolumeBase without a directory part packs under the current directory ".".
  if (!Platform::CreatePrivateDirectory(temp.empty() ? "." : temp, VolumeFolderPrefix, folder, &err)) {
    Error = Format(MsgVolumeFolderNotCreated, temp.empty() ? "." : temp, err);
    return false;
  }
  // For example, VolumeBase "/tmp/ord" gives the new folder plus "/ord", from which the writer
  // names the volumes.
  const std::string base = Platform::IncludeTrailingPathDelimiter(folder) + Platform::ExtractFileName(VolumeBase);

  T7zSettings settings;
  settings.VolumeSize = VolumeSize;
  settings.Lzma2 = Settings;
  bool ok;
  {
    T7zWriter archive(base, settings);
    for (const auto& d : Documents) archive.Add(d, Platform::ExtractFileName(d));

    archive.OnDocument = [&](const std::string& Path) {
      if (OnAdding) OnAdding(Path);
    };
    archive.OnProgress = OnProgress;
    archive.Stop = Stop;
    ok = archive.Finish();
    // Copied also when Finish fails, so the caller can delete partial volumes with RemoveVolumes.
    Volumes = archive.Volumes();
    if (!ok) Error = archive.ErrorText();
  }
  // With no volume the folder goes here, because RemoveVolumes cannot find it from an empty list.
  if (Volumes.empty()) Platform::RemoveDir(folder);
  return ok;
}

void RemoveVolumes(const std::vector<std::string>& Volumes) {
  for (const std::string& volume : Volumes) Platform::DeleteFile(volume);
  // Nothing is removed for an empty list.
  if (!Volumes.empty()) Platform::RemoveDir(Platform::ExtractFilePath(Volumes.front()));
}
