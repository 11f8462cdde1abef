// Block codecs: scrambler, 'RLEC' run-length and 'hUFf' Huffman containers.
//
// The decoders take hostile input (packets from peers, database files): every length in a
// container is checked against the bytes given and the room for the output before anything
// is allocated or written, and a container that does not add up is refused with 3.
#include "qx_mem_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "qx_core_error.h"
#include "qx_mem.h"

// ---------------------------------------------------------------------------------------
// Scrambler: each byte is XORed with its plain successor, the last with the new first byte.

void MEM_SCRAMBLE(void *block, s32 length) {
  if (!block || length < 2) return;
  u8 *b = static_cast<u8 *>(block);
  const s32 last = length - 1;
  for (s32 i = 0; i < last; ++i) b[i] ^= b[i + 1];
  b[last] ^= b[0];
}

void MEM_UNSCRAMBLE(void *block, s32 length) {
  if (!block || length < 2) return;
  u8 *b = static_cast<u8 *>(block);
  const s32 last = length - 1;
  b[last] ^= b[0];
  for (s32 i = last - 1; i >= 0; --i) b[i] ^= b[i + 1];
}

// ---------------------------------------------------------------------------------------
// Run-length containers

namespace {

constexpr u8 kRLE_RUN = 1;
constexpr u8 kRLE_LITERAL = 2;
constexpr u32 kRLE_MIN_INPUT = 20;
// A run record (3 bytes) yields at most 255 bytes, a literal record fewer bytes than it
// holds: no valid payload expands by more than this.
constexpr u64 kRLE_MAX_EXPANSION = 85;

void clear_out(void **container, u32 *container_length) {
  if (container) *container = nullptr;
  if (container_length) *container_length = 0;
}

void rle_report_malformed() {
  QX_CORE_ERROR(QXP("MEM_RLE Parsing Error, out of sequence..."), kMEM_ERR_RLE_FORMAT, QXP("MEM_RLE_DECODE"));
}

struct RleHeader {
  u32 uncompressed;
  u32 payload;
};

// Reads and checks the header. Answers 1 with the header when the container may hold what it
// claims, or the result to give (0, 2, 3; 3 already reported).
s32 rle_read_header(const u8 *c, u32 size, RleHeader *h) {
  if (!c || size == 0) return kMEM_CODEC_FAILED;
  if (size < 4 || bytes::get_u32_be(c) != kMEM_RLE_MAGIC) return kMEM_CODEC_NOT_DONE;
  if (size < kMEM_RLE_HEADER_SIZE) {
    rle_report_malformed();
    return kMEM_CODEC_MALFORMED;
  }
  h->uncompressed = bytes::get_u32_be(c + 4);
  h->payload = bytes::get_u32_be(c + 8);
  if (h->payload > size - kMEM_RLE_HEADER_SIZE || h->uncompressed > kMEM_CODEC_MAX_OUTPUT ||
      u64(h->uncompressed) > u64(h->payload) * kRLE_MAX_EXPANSION) {
    rle_report_malformed();
    return kMEM_CODEC_MALFORMED;
  }
  return kMEM_CODEC_DONE;
}

// Decodes the records of a checked header into out (room for h.uncompressed bytes). Every
// record must lie inside the payload and the output must come out exactly full.
bool rle_decode_records(const u8 *c, const RleHeader &h, u8 *out) {
  const u8 *in = c + kMEM_RLE_HEADER_SIZE;
  const u8 *end = in + h.payload;
  u32 o = 0;
  while (in < end) {
    const std::size_t left = std::size_t(end - in);
    if (in[0] == kRLE_RUN) {
      if (left < 3) return false;
      const u32 count = in[1];
      if (count > h.uncompressed - o) return false;
      std::memset(out + o, in[2], count);
      o += count;
      in += 3;
    } else if (in[0] == kRLE_LITERAL) {
      if (left < 2) return false;
      const u32 count = in[1];
      if (count > left - 2 || count > h.uncompressed - o) return false;
      if (count) std::memcpy(out + o, in + 2, count);
      o += count;
      in += 2 + count;
    } else {
      return false;
    }
  }
  return o == h.uncompressed;
}

}  // namespace

s32 MEM_RLE_ENCODE(const void *source, u32 length, void **container, u32 *container_length) {
  clear_out(container, container_length);
  if (!source || length < kRLE_MIN_INPUT) return kMEM_CODEC_NOT_DONE;
  const u8 *src = static_cast<const u8 *>(source);

  // Give up as soon as the payload reaches 1.5 times the input.
  const u64 limit = u64(length) + length / 2;
  const u64 work_size = limit + 22;
  if (work_size > 0xFFFFFFFFu) return kMEM_CODEC_FAILED;
  u8 *work = static_cast<u8 *>(MEM_NEW_PTR(u32(work_size), kMEM_FLAG_ALLOC));
  if (!work) return kMEM_CODEC_FAILED;

  u64 p = kMEM_RLE_HEADER_SIZE;
  u64 literal_count_at = 0;  // offset of the open literal record's count byte, 0: none
  u32 i = 0;
  while (i < length) {
    const u8 v = src[i];
    u32 run = 1;
    while (run < 255 && i + run < length && src[i + run] == v) ++run;
    if (run >= 2) {
      work[p++] = kRLE_RUN;
      work[p++] = u8(run);
      work[p++] = v;
      literal_count_at = 0;
      i += run;
    } else {
      if (literal_count_at == 0 || work[literal_count_at] == 255) {
        work[p++] = kRLE_LITERAL;
        literal_count_at = p;
        work[p++] = 0;
      }
      ++work[literal_count_at];
      work[p++] = v;
      ++i;
    }
    if (p - kMEM_RLE_HEADER_SIZE >= limit) {
      MEM_DISPOSE_PTR(&work);
      return kMEM_CODEC_NOT_DONE;
    }
  }

  const u64 payload = p - kMEM_RLE_HEADER_SIZE;
  if (u64(length) < payload + kMEM_RLE_HEADER_SIZE) {  // an equal size counts as a gain
    MEM_DISPOSE_PTR(&work);
    return kMEM_CODEC_NOT_DONE;
  }
  const u32 total = u32(payload + kMEM_RLE_HEADER_SIZE);
  if (!MEM_SET_SIZE_PTR(&work, total)) {
    MEM_DISPOSE_PTR(&work);
    return kMEM_CODEC_FAILED;
  }
  bytes::put_u32_be(work, kMEM_RLE_MAGIC);
  bytes::put_u32_be(work + 4, length);
  bytes::put_u32_be(work + 8, u32(payload));
  if (container) {
    *container = work;
  } else {
    MEM_DISPOSE_PTR(&work);
  }
  if (container_length) *container_length = total;
  return kMEM_CODEC_DONE;
}

s32 MEM_RLE_DECODE_INTO(const void *container, u32 size, void *output, u32 capacity, s32 *output_length) {
  if (output_length) *output_length = 0;
  const u8 *c = static_cast<const u8 *>(container);
  RleHeader h{};
  const s32 r = rle_read_header(c, size, &h);
  if (r != kMEM_CODEC_DONE) return r;
  if (h.uncompressed > capacity || (h.uncompressed && !output) ||
      !rle_decode_records(c, h, static_cast<u8 *>(output))) {
    rle_report_malformed();
    return kMEM_CODEC_MALFORMED;
  }
  if (output_length) *output_length = s32(h.uncompressed);
  return kMEM_CODEC_DONE;
}

s32 MEM_RLE_DECODE(const void *container, u32 size, void **output, s32 *output_length) {
  if (output_length) *output_length = 0;
  if (!output) return kMEM_CODEC_FAILED;
  if (*output) {
    // The caller's block: its size is the room there is.
    return MEM_RLE_DECODE_INTO(container, size, *output, MEM_GET_SIZE_PTR(*output), output_length);
  }
  RleHeader h{};
  const s32 r = rle_read_header(static_cast<const u8 *>(container), size, &h);
  if (r != kMEM_CODEC_DONE) return r;
  void *block = MEM_NEW_PTR(h.uncompressed, kMEM_FLAG_ALLOC);
  if (!block) return kMEM_CODEC_FAILED;  // also an uncompressed length of 0
  const s32 d = MEM_RLE_DECODE_INTO(container, size, block, h.uncompressed, output_length);
  if (d != kMEM_CODEC_DONE) {
    MEM_DISPOSE_PTR(&block);
    return d;
  }
  *output = block;
  return kMEM_CODEC_DONE;
}

// ---------------------------------------------------------------------------------------
// Huffman containers
//
// The bit stream is a sequence of little-endian 32-bit words filled from bit 0 upwards, which
// is the same as a byte stream filled from bit 0 of each byte: bit b of the stream is bit
// b % 8 of byte b / 8. Sizes are measured as 4 bytes per complete word plus 1 for a partly
// filled last word.

namespace {

constexpr u32 kHUF_ESCAPE = 256;       // entry index of the escape entry
constexpr u32 kHUF_MAX_CODE_BITS = 64;  // codes are kept in 64 bits
constexpr u64 kHUF_HEADER_BITS = 72;   // magic, length, entry count

u64 huf_measure(u64 bits) { return (bits / 32) * 4 + ((bits % 32) ? 1 : 0); }

struct HufNode {
  u64 count;
  s32 left, right;  // children, -1 at a leaf
  u32 symbol;       // leaf: byte value or kHUF_ESCAPE
};

// Writes fields into a zero-filled buffer of cap bytes.
struct BitWriter {
  u8 *buf;
  u64 cap;
  u64 pos = 0;
  bool put(u64 value, u32 bits) {
    if (bits == 0) return true;
    if ((pos + bits + 7) / 8 > cap) return false;
    while (bits) {
      const u32 shift = u32(pos % 8);
      const u32 take = std::min<u32>(bits, 8 - shift);
      buf[pos / 8] |= u8((value & ((1u << take) - 1)) << shift);
      value >>= take;
      bits -= take;
      pos += take;
    }
    return true;
  }
};

// Reads bits from size bytes; a read past the bytes given fails.
struct BitReader {
  const u8 *buf;
  u64 size;
  u64 pos = 0;
  bool bit(u32 *out) {
    if (pos / 8 >= size) return false;
    *out = (buf[pos / 8] >> (pos % 8)) & 1u;
    ++pos;
    return true;
  }
  bool get(u32 bits, u64 *out) {
    u64 v = 0;
    for (u32 i = 0; i < bits; ++i) {
      u32 b;
      if (!bit(&b)) return false;
      v |= u64(b) << i;
    }
    *out = v;
    return true;
  }
};

}  // namespace

s32 MEM_HUF_ENCODE(const void *source, u32 length, void **container, u32 *container_length) {
  clear_out(container, container_length);
  if (!source || length == 0) return kMEM_CODEC_NOT_DONE;
  const u8 *src = static_cast<const u8 *>(source);

  // Counts; values seen 1 to 3 times are sent escaped.
  std::array<u64, 257> count{};
  for (u32 i = 0; i < length; ++i) ++count[src[i]];
  for (u32 s = 0; s < 256; ++s) {
    if (count[s] >= 1 && count[s] <= 3) {
      count[kHUF_ESCAPE] += count[s];
      count[s] = 0;
    }
  }
  const u64 escaped = count[kHUF_ESCAPE];

  std::array<HufNode, 2 * 257> nodes{};
  std::array<s32, 257> list{};
  u32 n = 0;
  for (u32 s = 0; s <= kHUF_ESCAPE; ++s) {
    if (count[s] == 0) continue;
    nodes[n] = HufNode{count[s], -1, -1, s};
    list[n] = s32(n);
    ++n;
  }
  const u32 leaves = n;

  // Largest count first, by this exchange rule (it fixes the order of equal counts).
  for (s32 b = s32(n) - 1; b >= 1; --b) {
    for (s32 k = 0; k < b; ++k) {
      if (nodes[list[k]].count < nodes[list[b]].count) std::swap(list[k], list[b]);
    }
  }

  std::array<u32, 257> code_length{};  // by leaf node index
  std::array<u64, 257> code{};
  if (n == 1) {
    code_length[list[0]] = 1;
    code[list[0]] = 0;
  } else {
    u32 m = n;
    u32 next_node = leaves;
    for (u32 step = 0; step + 1 < n; ++step) {
      const s32 left = list[m - 2];
      const s32 right = list[m - 1];
      const u32 id = next_node++;
      nodes[id] = HufNode{nodes[left].count + nodes[right].count, left, right, 0};
      --m;  // the node replaces the second-to-last entry; the last one is gone
      // Move it to just behind the last other entry whose count is at least its own.
      s32 j = s32(m) - 2;
      while (j >= 0 && nodes[list[j]].count < nodes[id].count) --j;
      for (s32 k = s32(m) - 1; k > j + 1; --k) list[k] = list[k - 1];
      list[j + 1] = s32(id);
    }
    // Walk from the root: a right child adds 1 << depth.
    struct Visit {
      s32 node;
      u32 depth;
      u64 code;
    };
    std::array<Visit, 2 * 257> stack{};
    u32 sp = 0;
    stack[sp++] = Visit{list[0], 0, 0};
    while (sp) {
      const Visit v = stack[--sp];
      const HufNode &nd = nodes[v.node];
      if (nd.left < 0) {
        if (v.depth > kHUF_MAX_CODE_BITS) return kMEM_CODEC_NOT_DONE;  // beyond any u32 input
        code_length[v.node] = v.depth;
        code[v.node] = v.code;
        continue;
      }
      const u64 bit = v.depth < 64 ? (u64(1) << v.depth) : 0;
      stack[sp++] = Visit{nd.right, v.depth + 1, v.code + bit};
      stack[sp++] = Visit{nd.left, v.depth + 1, v.code};
    }
  }

  // Exact size estimate; no gain means no container.
  u64 bits = kHUF_HEADER_BITS;
  for (u32 i = 0; i < leaves; ++i) bits += (nodes[i].count + 1) * code_length[i] + 16;
  const u64 estimate = (bits + 7) / 8 + escaped;
  if (estimate >= length) return kMEM_CODEC_NOT_DONE;
  // A table of byte 0 alone could not be told from the escape entry.
  if (leaves == 1 && nodes[0].symbol == 0) return kMEM_CODEC_NOT_DONE;

  const u64 alloc = (estimate + 3) & ~u64(3);
  if (alloc > 0xFFFFFFFFu) return kMEM_CODEC_FAILED;
  u8 *out = static_cast<u8 *>(MEM_NEW_PTR(u32(alloc), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!out) return kMEM_CODEC_FAILED;

  // Leaf node index by symbol, for the data.
  std::array<s32, 257> leaf_of{};
  leaf_of.fill(-1);
  for (u32 i = 0; i < leaves; ++i) leaf_of[nodes[i].symbol] = s32(i);

  BitWriter w{out, alloc};
  bool ok = w.put(kMEM_HUF_MAGIC, 32) && w.put(length, 32) && w.put(leaves - 1, 8);
  // Table: byte values in increasing order, then the escape entry written as symbol 0. The
  // leaves were collected in exactly that order.
  for (u32 i = 0; ok && i < leaves; ++i) {
    const u32 sym = nodes[i].symbol == kHUF_ESCAPE ? 0 : nodes[i].symbol;
    ok = w.put(sym, 8) && w.put(code_length[i], 8) && w.put(code[i], code_length[i]);
  }
  const s32 esc = leaf_of[kHUF_ESCAPE];
  for (u32 i = 0; ok && i < length; ++i) {
    const s32 leaf = leaf_of[src[i]];
    if (leaf >= 0) {
      ok = w.put(code[leaf], code_length[leaf]);
    } else {
      ok = w.put(code[esc], code_length[esc]) && w.put(src[i], 8);
    }
    if (ok && huf_measure(w.pos) > estimate) ok = false;
  }
  if (!ok || huf_measure(w.pos) != estimate) {
    MEM_DISPOSE_PTR(&out);
    return kMEM_CODEC_NOT_DONE;
  }
  if (container) {
    *container = out;
  } else {
    MEM_DISPOSE_PTR(&out);
  }
  if (container_length) *container_length = u32(estimate);
  return kMEM_CODEC_DONE;
}

s32 MEM_HUF_DECODE(const void *container, u32 size, void **output, s32 *output_length) {
  if (output) *output = nullptr;
  if (output_length) *output_length = 0;
  if (!container || !output) return kMEM_CODEC_FAILED;
  const u8 *c = static_cast<const u8 *>(container);
  if (size < 4 || bytes::get_u32_le(c) != kMEM_HUF_MAGIC) return kMEM_CODEC_NOT_DONE;
  if (size < 8) return kMEM_CODEC_MALFORMED;
  const u32 uncompressed = bytes::get_u32_le(c + 4);
  if (uncompressed == 0) return kMEM_CODEC_FAILED;
  if (uncompressed > kMEM_CODEC_MAX_OUTPUT) return kMEM_CODEC_MALFORMED;

  BitReader r{c, size, 64};
  u64 v;
  if (!r.get(8, &v)) return kMEM_CODEC_MALFORMED;
  const u32 entries = u32(v) + 1;

  struct Entry {
    u32 symbol;  // byte value or kHUF_ESCAPE
    u32 length;
    u64 code;
  };
  std::array<Entry, 256> table{};
  u32 min_length = kHUF_MAX_CODE_BITS, max_length = 0;
  for (u32 i = 0; i < entries; ++i) {
    u64 sym, len, code;
    if (!r.get(8, &sym) || !r.get(8, &len)) return kMEM_CODEC_MALFORMED;
    // Bound the length before reading that many bits into a 64-bit code.
    if (len == 0 || len > kHUF_MAX_CODE_BITS) return kMEM_CODEC_MALFORMED;
    if (!r.get(u32(len), &code)) return kMEM_CODEC_MALFORMED;
    table[i] = Entry{u32(sym), u32(len), code};
    min_length = std::min(min_length, u32(len));
    max_length = std::max(max_length, u32(len));
  }
  if (table[entries - 1].symbol == 0) table[entries - 1].symbol = kHUF_ESCAPE;

  // Every byte takes at least the shortest code: a length the rest of the stream cannot
  // hold is refused before the output is allocated.
  const u64 bits_left = u64(size) * 8 - r.pos;
  if (u64(uncompressed) * min_length > bits_left) return kMEM_CODEC_MALFORMED;

  // Codes into a binary trie, shortest first; of two entries with the same code (or one
  // whose code starts with a shorter one) the first found wins, as a bit-by-bit match does.
  std::array<u32, 256> order{};
  for (u32 i = 0; i < entries; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.begin() + entries,
                   [&](u32 a, u32 b) { return table[a].length < table[b].length; });
  struct Trie {
    s32 child[2];
    s32 leaf;  // entry index, -1 for none
  };
  std::vector<Trie> trie;
  trie.reserve(1 + std::size_t(entries) * 8);
  trie.push_back(Trie{{-1, -1}, -1});
  for (u32 k = 0; k < entries; ++k) {
    const Entry &e = table[order[k]];
    s32 at = 0;
    bool reachable = true;
    for (u32 b = 0; b < e.length && reachable; ++b) {
      if (trie[at].leaf >= 0) {
        reachable = false;
        break;
      }
      const u32 bit = u32((e.code >> b) & 1u);
      if (trie[at].child[bit] < 0) {
        trie[at].child[bit] = s32(trie.size());
        trie.push_back(Trie{{-1, -1}, -1});
      }
      at = trie[at].child[bit];
    }
    if (reachable && trie[at].leaf < 0 && trie[at].child[0] < 0 && trie[at].child[1] < 0) {
      trie[at].leaf = s32(order[k]);
    }
  }

  u8 *out = static_cast<u8 *>(MEM_NEW_PTR(uncompressed, kMEM_FLAG_ALLOC));
  if (!out) return kMEM_CODEC_FAILED;
  bool ok = true;
  for (u32 o = 0; ok && o < uncompressed; ++o) {
    s32 at = 0;
    u32 read = 0;
    for (;;) {
      u32 bit;
      if (read >= max_length || !r.bit(&bit)) {
        ok = false;
        break;
      }
      ++read;
      at = trie[at].child[bit];
      if (at < 0) {  // no code goes on this way: nothing can match any more
        ok = false;
        break;
      }
      if (trie[at].leaf >= 0) break;
    }
    if (!ok) break;
    const Entry &e = table[trie[at].leaf];
    if (e.symbol == kHUF_ESCAPE) {
      u64 byte = 0;
      ok = r.get(8, &byte);
      out[o] = u8(byte);
    } else {
      out[o] = u8(e.symbol);
    }
  }
  if (!ok || huf_measure(r.pos) != size) {
    MEM_DISPOSE_PTR(&out);
    return kMEM_CODEC_MALFORMED;
  }
  *output = out;
  if (output_length) *output_length = s32(uncompressed);
  return kMEM_CODEC_DONE;
}
