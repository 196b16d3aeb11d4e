// Documents made from a seed: the same seed gives the same bytes.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace TestSupport {

// Bytes that do not compress.
inline std::string Random(size_t Size, unsigned Seed) {
  std::mt19937 rng(Seed);
  std::string s(Size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Words of an invoice with blanks and line ends: compresses well.
inline std::string Text(size_t Size, unsigned Seed) {
  static const char* words[] = {"faktura", "odberatel", "castka", "Kc", "splatnost", "dodavatel", "zbozi", "cislo"};
  std::mt19937 rng(Seed);
  std::string s;
  while (s.size() < Size) s += std::string(words[rng() % 8]) + (rng() % 9 == 0 ? ".\n" : " ");
  s.resize(Size);
  return s;
}

// Random runs and text runs, like the PDFs orders carry.
inline std::string Mixed(size_t Size, unsigned Seed) {
  std::mt19937 rng(Seed);
  std::string s;
  while (s.size() < Size) s += rng() % 2 ? Random(1000 + rng() % 20000, rng()) : Text(500 + rng() % 9000, rng());
  s.resize(Size);
  return s;
}

// A PDF's object headers between random runs: what an order's documents look like to the
// client, next to nothing to gain by compression.
inline std::string PdfLike(size_t Size, unsigned Seed) {
  std::mt19937 rng(Seed);
  std::string s;
  while (s.size() < Size) {
    s += "%PDF-1.4 obj " + std::to_string(rng() % 1000) + " stream\n";
    for (int i = 0; i < 512; ++i) s += static_cast<char>(rng());
  }
  s.resize(Size);
  return s;
}

}  // namespace TestSupport
