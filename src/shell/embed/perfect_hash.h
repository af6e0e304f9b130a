// The hash-and-displace scheme of the embedded-file table, shared by the build-time generator,
// which computes the displacements, and the shell's lookup. Pure functions; any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::shell::embed {

// FNV-1a over the bytes, started from the seed and finished with a 64-bit mixer so that
// neighbouring seeds give unrelated slots.
inline std::uint64_t path_hash(std::string_view text, std::uint64_t seed) {
  std::uint64_t hash = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return hash;
}

inline std::size_t bucket_of(std::string_view key, std::size_t bucket_count) {
  return static_cast<std::size_t>(path_hash(key, 0) % bucket_count);
}

inline std::size_t slot_of(std::string_view key, std::uint32_t displacement,
                           std::size_t slot_count) {
  return static_cast<std::size_t>(path_hash(key, displacement) % slot_count);
}

struct PerfectHash {
  std::vector<std::uint32_t> displacements;  // one per bucket, each at least 1
  std::vector<std::size_t> slot_of_key;      // slot of keys[i]
};

// One bucket per key; the fullest buckets are placed first, each with the first displacement
// that sends all its keys to free slots. Nothing for repeated keys or when no displacement up to
// the limit fits.
inline std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys,
                                                     std::uint32_t displacement_limit = 1u << 24) {
  PerfectHash result;
  std::size_t count = keys.size();
  if (count == 0)
    return result;
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return std::nullopt;
  std::vector<std::vector<std::size_t>> buckets(count);
  for (std::size_t i = 0; i < count; ++i)
    buckets[bucket_of(keys[i], count)].push_back(i);
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });
  result.displacements.assign(count, 1);
  result.slot_of_key.assign(count, 0);
  std::vector<bool> taken(count, false);
  std::vector<std::size_t> slots;
  for (std::size_t bucket : order) {
    const auto& members = buckets[bucket];
    if (members.empty())
      break;
    bool placed = false;
    for (std::uint32_t displacement = 1; displacement < displacement_limit && !placed;
         ++displacement) {
      slots.clear();
      for (std::size_t key : members) {
        std::size_t slot = slot_of(keys[key], displacement, count);
        if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end())
          break;
        slots.push_back(slot);
      }
      if (slots.size() != members.size())
        continue;
      for (std::size_t i = 0; i < members.size(); ++i) {
        taken[slots[i]] = true;
        result.slot_of_key[members[i]] = slots[i];
      }
      result.displacements[bucket] = displacement;
      placed = true;
    }
    if (!placed)
      return std::nullopt;
  }
  return result;
}

}  // namespace zq::shell::embed
