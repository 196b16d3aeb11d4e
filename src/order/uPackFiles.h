// Packing an order's documents into 7z volumes.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/u7zWriter.h"

// Packs Documents into one archive in volumes VolumeBase + ".7z.NNN": one entry per document,
// under its file name without directory, in list order. Volumes gets the paths of every
// volume written, also after a failure. OnAdding is called before each document is added.
// A stop of Stop ends the packing at once, false.
// OnProgress gets the bytes of documents read so far and their total, now and then.
// Settings is a seam for tests.
bool PackDocuments(const std::vector<std::string>& Documents, const std::string& VolumeBase, int64_t VolumeSize,
                   std::vector<std::string>& Volumes, std::string& Error,
                   const std::function<void(const std::string& Document)>& OnAdding = {},
                   std::stop_token Stop = {}, const TLzma2Settings& Settings = {},
                   const std::function<void(int64_t Read, int64_t Total)>& OnProgress = {});
