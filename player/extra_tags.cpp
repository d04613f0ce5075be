// Extra tags in FLAC, Ogg and MP3 files.
#include "player/extra_tags.h"

#include <FLAC/metadata.h>
#include <ogg/ogg.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/little_endian.h"

namespace player {
namespace {

// Adds name/value pairs to the tags of a finished audio file without encoding the audio again.
// add_extra_tags picks the route by format: FLAC goes through libFLAC's metadata chain, which
// edits the file itself, while Ogg and MP3 files are read whole into memory, rebuilt there and
// written back to the same path. On that second route the parsing checks throw before write_file
// truncates anything, so a rejected file keeps its old bytes. New fields go after the existing
// ones, and a name that is already there is not merged or replaced.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates the file, so `bytes` must already hold the complete new contents. The explicit
// flush turns a late failure such as a full disk into an exception; the stream's destructor would
// swallow it.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// One running `ok` carries the result: once it is false the later edits are skipped, but the
// iterator and the chain are still freed before the single throw at the end.
void flac_tags(const std::string& path, const tag_fields& fields) {
  FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
  if (!chain) throw std::runtime_error("out of memory");
  bool ok = FLAC__metadata_chain_read(chain, path.c_str());
  FLAC__Metadata_Iterator* it = ok ? FLAC__metadata_iterator_new() : nullptr;
  ok = it != nullptr;
  if (ok) {
    FLAC__metadata_iterator_init(it, chain);
    FLAC__StreamMetadata* comments = nullptr;
    do {
      if (FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        comments = FLAC__metadata_iterator_get_block(it);
      }
    } while (!comments && FLAC__metadata_iterator_next(it));
    // The search ended on the last block, so a new comment block lands at the end of the metadata
    // and STREAMINFO stays first, as FLAC requires.
    if (!comments) {
      comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
      ok = comments && FLAC__metadata_iterator_insert_block_after(it, comments);
    }
    for (const auto& [name, value] : fields) {
      FLAC__StreamMetadata_VorbisComment_Entry entry;
      // The final `false` hands the entry's allocated text to the comment block instead of copying
      // it, so it is not freed here. Testing `ok` first keeps a null `comments` from being used.
      ok = ok &&
           FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                          value.c_str()) &&
           FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false);
    }
    FLAC__metadata_iterator_delete(it);
  }
  // The first `true` lets the larger comments use up existing padding, which can spare moving the
  // audio; the second keeps the file's attributes, such as its mode and times.
  ok = ok && FLAC__metadata_chain_write(chain, true, true);
  FLAC__metadata_chain_delete(chain);
  if (!ok) throw std::runtime_error("cannot add tags to " + path);
}

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  storeLE32(out.data() + out.size() - 4, v);
}

// The comment packet with the fields added: a magic ("\x03vorbis" or "OpusTags"), the vendor
// text, the count and the comments, then (Vorbis) the framing bit or (Opus) data to keep, which
// the lowest bit of its first byte marks; without it, it is padding and goes (readers such as
// ffprobe warn about bytes left after the comments).
std::vector<uint8_t> with_comments(const uint8_t* p, size_t n, size_t magic,
                                   const tag_fields& fields, bool opus) {
  size_t at = magic;
  auto need = [&](size_t k) {
    if (at + k > n) throw std::runtime_error("damaged comment header");
  };
  need(4);
  at += 4 + loadLE32(p + at);
  need(4);
  const uint32_t count = loadLE32(p + at);
  const size_t count_at = at;
  at += 4;
  for (uint32_t i = 0; i < count; ++i) {
    need(4);
    at += 4 + loadLE32(p + at);
  }
  need(0);
  std::vector<uint8_t> out(p, p + count_at);
  put_le32(out, count + uint32_t(fields.size()));
  out.insert(out.end(), p + count_at + 4, p + at);
  for (const auto& [name, value] : fields) {
    std::string c = name + "=" + value;
    put_le32(out, uint32_t(c.size()));
    out.insert(out.end(), c.begin(), c.end());
  }
  if (!(opus && at < n && (p[at] & 1) == 0)) out.insert(out.end(), p + at, p + n);
  return out;
}

// Reads the one logical stream's packets, replaces the comment packet and pages them again:
// the headers on pages of their own, then a page ends wherever one ended before (after every
// packet that carried a granule position), so the positions stay as the encoder wrote them.
void ogg_tags(const std::string& path, bool opus, const tag_fields& fields) {
  std::vector<uint8_t> in = read_file(path);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, long(in.size()));
  std::memcpy(buffer, in.data(), in.size());
  ogg_sync_wrote(&sync, long(in.size()));
  ogg_stream_state reader, writer;
  bool started = false;
  std::vector<uint8_t> out;
  auto drain = [&] {
    ogg_page page;
    // One page for what the original page held (up to a page's 255 segments), not the 4 KB
    // pages a plain flush would cut.
    while (ogg_stream_flush_fill(&writer, &page, 255 * 255)) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  };
  const int headers = opus ? 2 : 3;
  int index = 0;
  bool ok = true;
  ogg_page page;
  while (ok && ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      ogg_stream_init(&reader, ogg_page_serialno(&page));
      ogg_stream_init(&writer, ogg_page_serialno(&page));
      started = true;
    }
    if (ogg_stream_pagein(&reader, &page) != 0) {
      ok = false;
      break;
    }
    ogg_packet packet;
    int got;
    while ((got = ogg_stream_packetout(&reader, &packet)) != 0) {
      if (got < 0) {
        ok = false;
        break;
      }
      std::vector<uint8_t> replaced;
      if (index == 1) {
        const char* magic = opus ? "OpusTags" : "\x03vorbis";
        const size_t magic_size = opus ? 8 : 7;
        if (size_t(packet.bytes) < magic_size || std::memcmp(packet.packet, magic, magic_size) != 0) {
          ok = false;
          break;
        }
        replaced = with_comments(packet.packet, size_t(packet.bytes), magic_size, fields, opus);
        packet.packet = replaced.data();
        packet.bytes = long(replaced.size());
      }
      ogg_stream_packetin(&writer, &packet);
      if (index == 0 || index == headers - 1 || (index >= headers && packet.granulepos != -1)) {
        drain();
      }
      ++index;
    }
  }
  if (started) {
    drain();
    ogg_stream_clear(&reader);
    ogg_stream_clear(&writer);
  }
  ogg_sync_clear(&sync);
  if (!ok || index < headers) throw std::runtime_error("cannot add tags to " + path);
  write_file(path, out);
}

// Four bytes of seven bits each, highest first, with the top bits ignored: 00 00 02 01 is 2 * 128
// + 1 = 257.
uint32_t syncsafe(const uint8_t* p) {
  return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 |
         uint32_t(p[3] & 0x7F);
}

// TXXX frames added to the ID3v2 tag at the start (one is made when there is none); the
// frames' own sizes are plain in version 2.3 and sync-safe in 2.4.
void id3_tags(const std::string& path, const tag_fields& fields) {
  std::vector<uint8_t> in = read_file(path);
  uint8_t version = 3;
  size_t tag_end = 0;
  std::vector<uint8_t> frames;
  if (in.size() >= 10 && std::memcmp(in.data(), "ID3", 3) == 0) {
    version = in[3];
    // An extended header would sit between the tag header and the frames; refusing it lets the
    // scan below start at byte 10.
    if ((version != 3 && version != 4) || (in[5] & 0x40)) {
      throw std::runtime_error("cannot add tags to " + path + ": unknown ID3 tag");
    }
    tag_end = 10 + syncsafe(&in[6]);
    if (tag_end > in.size()) throw std::runtime_error("damaged ID3 tag in " + path);
    // The frames without the padding after them.
    size_t at = 10;
    // A frame is a 10-byte header plus its body, and a zero where a frame name should start marks
    // the padding. The scan also ends at a frame that would run past the tag.
    while (at + 10 <= tag_end && in[at] != 0) {
      uint32_t size = version == 4 ? syncsafe(&in[at + 4])
                                   : uint32_t(in[at + 4]) << 24 | in[at + 5] << 16 |
                                         in[at + 6] << 8 | in[at + 7];
      if (at + 10 + size > tag_end) break;
      at += 10 + size;
    }
    frames.assign(in.begin() + 10, in.begin() + long(at));
  }
  for (const auto& [name, value] : fields) {
    std::vector<uint8_t> body = {0};  // ISO-8859-1: the names and values are plain ASCII
    body.insert(body.end(), name.begin(), name.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
    const uint32_t n = uint32_t(body.size());
    // The size counts the body without these 10 bytes. A body of 200 bytes is stored as 0 0 0 200
    // in version 2.3 but as 0 0 1 72 in 2.4, since 128 + 72 = 200.
    const uint8_t header[10] = {'T', 'X', 'X', 'X',
                                uint8_t(version == 4 ? (n >> 21) & 0x7F : n >> 24),
                                uint8_t(version == 4 ? (n >> 14) & 0x7F : n >> 16),
                                uint8_t(version == 4 ? (n >> 7) & 0x7F : n >> 8),
                                uint8_t(version == 4 ? n & 0x7F : n), 0, 0};
    frames.insert(frames.end(), header, header + 10);
    frames.insert(frames.end(), body.begin(), body.end());
  }
  const uint32_t size = uint32_t(frames.size());
  std::vector<uint8_t> out = {'I', 'D', '3', version, 0, 0,
                              uint8_t((size >> 21) & 0x7F), uint8_t((size >> 14) & 0x7F),
                              uint8_t((size >> 7) & 0x7F), uint8_t(size & 0x7F)};
  out.insert(out.end(), frames.begin(), frames.end());
  // Without an old tag `tag_end` is 0 and the whole file follows the new tag; otherwise the old
  // tag is left out together with its padding.
  out.insert(out.end(), in.begin() + long(tag_end), in.end());
  write_file(path, out);
}

}  // namespace

void add_extra_tags(const std::string& path, output_format format, const tag_fields& fields) {
  // Opus always: its comment header loses the padding the encoder left.
  if (fields.empty() && format != output_format::opus) return;
  switch (format) {
    case output_format::flac: flac_tags(path, fields); break;
    case output_format::ogg: ogg_tags(path, false, fields); break;
    case output_format::opus: ogg_tags(path, true, fields); break;
    case output_format::mp3: id3_tags(path, fields); break;
    case output_format::wav: break;
  }
}

}  // namespace player
