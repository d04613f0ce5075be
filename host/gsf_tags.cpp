// Tag interpretation.
#include "host/gsf_tags.h"

#include <vector>

#include "sdk/code_page.h"
#include "psf/psf.h"
#include "sdk/console.h"
#include "sdk/strings.h"

namespace {

// A time text as milliseconds; false when it is not one or does not fit a play time.
bool read_time(const char* value, int32_t& out) {
  // The parser reports failure through a reserved value, so that is tested before the range. The
  // upper bound keeps the cast from turning negative: 0x7FFFFFFF ms, about 24.8 days, still
  // passes.
  uint32_t ms = psf_parse_time(value);
  if (ms == PSF_INVALID_TIME || ms > 0x7FFFFFFFu) return false;
  out = static_cast<int32_t>(ms);
  return true;
}

}  // namespace

int gsf_tag_callback(void* context, const char* name, const char* value) {
  auto& ctx = *static_cast<gsf_tag_context*>(context);
  file_info& info = *ctx.target;
  ctx.name = name;
  // Renamed before any test below, so a "Game" tag is stored as "album" whatever its case.
  if (stricmp_utf8(name, "game") == 0) {
    ctx.name = "album";
  } else if (stricmp_utf8(name, "year") == 0) {
    ctx.name = "date";
  }
  // Taken only after the renaming, since assigning to ctx.name can move its text and leave this
  // pointer dangling.
  const char* tag = ctx.name.c_str();

  if (stricmp_utf8_partial(tag, "replaygain_") == 0) {
    replaygain_info rg = info.get_replaygain();
    if (rg.set_from_meta(tag, value)) info.set_replaygain(rg);
  } else if (stricmp_utf8(tag, "length") == 0) {
    int32_t ms;
    // An unreadable time is dropped without failing the file, and an earlier valid one stays in
    // force.
    if (read_time(value, ms)) {
      ctx.length = ms;
      info.info_set_int("gsf_length", ms);
    }
  } else if (stricmp_utf8(tag, "fade") == 0) {
    int32_t ms;
    if (read_time(value, ms)) {
      ctx.fade = ms;
      info.info_set_int("gsf_fade", ms);
    }
  } else if (stricmp_utf8(tag, "utf8") == 0) {
    // Only noted here: input_gsf::open converts after the whole chain is read, so the tag may
    // stand anywhere.
    ctx.utf8 = true;
  } else if (stricmp_utf8_partial(tag, "_lib") == 0 || stricmp_utf8(tag, "_refresh") == 0) {
    info.info_set(tag, value);
  } else if (tag[0] == '_') {
    // Must come after the "_lib" and "_refresh" test, which would otherwise be refused here too.
    console::formatter() << "Unsupported tag found: " << tag << ", required to play file.";
    return -1;
  } else {
    info.meta_add(tag, value);
  }
  return 0;
}

void gsf_convert_code_page(file_info& info, const std::string& code_page) {
  // Rebuilt field by field: a converted name may join a field that already has that name.
  file_info converted = info;
  // The copy keeps length, replaygain and technical fields; only the metadata starts empty.
  converted.meta_remove_all();
  for (size_t i = 0; i < info.meta_get_count(); ++i) {
    std::string name = code_page_to_utf8(info.meta_enum_name(i), code_page);
    for (size_t j = 0; j < info.meta_enum_value_count(i); ++j) {
      converted.meta_add(name.c_str(),
                         code_page_to_utf8(info.meta_enum_value(i, j), code_page).c_str());
    }
  }
  for (size_t i = 0; i < info.info_get_count(); ++i) {
    if (info.info_enum_name(i)[0] != '_') continue;
    converted.info_set(info.info_enum_name(i),
                       code_page_to_utf8(info.info_enum_value(i), code_page).c_str());
  }
  // Assigned last, so a conversion that throws leaves the caller's info unchanged.
  info = std::move(converted);
}
