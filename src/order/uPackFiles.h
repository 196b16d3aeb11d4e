// Packing an order's documents into 7z volumes.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/u7zWriter.h"

// Name of the folders that hold an order's volumes, before their random part.
inline constexpr const char* VolumeFolderPrefix = "zentrik-";

// Packs Documents into one archive in volumes named after VolumeBase: FOLDER + NAME gives
// FOLDER/zentrik-XXXXXXXXXXXX/NAME.7z.NNN, in a new folder that only we may enter (made
// for this packing, its name random), so the volumes keep their names and nobody can
// predict their paths. One entry per document, under its file name without directory, in
// list order. Volumes gets the paths of every volume written, also after a failure (the
// folder is removed when there is none). OnAdding is called before each document is added.
// A stop of Stop ends the packing at once, false.
// OnProgress gets the bytes of the documents compressed (or stored) so far and their total, at
// least every 100 ms while the documents are packed; the count never goes down.
// Settings is a seam for tests. An empty list of documents is a failure with its reason.
bool PackDocuments(const std::vector<std::string>& Documents, const std::string& VolumeBase, int64_t VolumeSize,
                   std::vector<std::string>& Volumes, std::string& Error,
                   const std::function<void(const std::string& Document)>& OnAdding = {},
                   std::stop_token Stop = {}, const TLzma2Settings& Settings = {},
                   const std::function<void(int64_t Read, int64_t Total)>& OnProgress = {});

// Deletes the volumes of one packing and their folder.
void RemoveVolumes(const std::vector<std::string>& Volumes);
