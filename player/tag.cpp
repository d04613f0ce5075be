// rivelant tag: the component's Edit length command over files, with the values from the
// command line or, with --dialog, from its dialog.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/cli_text.h"
#include "player/commands.h"
#include "player/detect.h"
#include "player/interrupt.h"
#include "player/replaygain_scan.h"
#include "player/track_actions.h"
#include "player/track_errors.h"
#include "player/track_host.h"
#include "psf/psf.h"
#include "sdk/foobar2000.h"

namespace {

// {B7CBF0AB-BD5D-4C69-9B11-FDF458F8B480}
constexpr GUID edit_length_guid = {
    0xb7cbf0ab, 0xbd5d, 0x4c69, {0x9b, 0x11, 0xfd, 0xf4, 0x58, 0xf8, 0xb4, 0x80}};

// Holds the options of all three modes: editing values, the loudness scan and lengths from the
// music. It does not record whether --length or --fade was given; run_tag gets that as separate
// arguments.
struct tag_options {
  std::vector<std::string> files;
  std::string length;
  std::string fade;
  bool dialog = false;
  bool replaygain = false;  // --replaygain [--album] [-j N]: the loudness scan instead
  bool album = false;
  unsigned jobs = 0;
  // --auto-length [--loops N] [--fade T] [--missing-only] [--dry-run]: lengths from the music.
  bool auto_length = false;
  int loops = player::default_auto_loops;
  bool missing_only = false;
  bool dry_run = false;
};

// Prints the message itself, so a caller only has to return its exit status. The limit in the text
// is the largest int32_t in milliseconds: 596:31:23.647 is 2147483647.
bool valid_time(const char* option, const std::string& text) {
  int32_t ms;
  if (psf_parse_play_time(text.c_str(), ms)) return true;
  std::fprintf(stderr,
               "rivelant: %s: not a play time: \"%s\" (write [[h:]m:]s[.fff], up to "
               "596:31:23.647; 0 removes it)\n",
               option, text.c_str());
  return false;
}

// Meant for text that valid_time has accepted, since the parser's result is ignored here.
int32_t play_time(const std::string& text) {
  int32_t ms = 0;
  psf_parse_play_time(text.c_str(), ms);
  return ms;
}

// Looks through the items of the module's context menu services for the command's GUID. Once one
// is found the inner loop no longer runs, so the first match stays. The result is null when there
// is none, and both callers throw on that.
service_ptr_t<contextmenu_item> edit_length_item(player::component_module& module) {
  service_ptr_t<contextmenu_item> found;
  module.for_each_service<contextmenu_item>([&](service_ptr_t<contextmenu_item> item) {
    for (unsigned i = 0; !found && i < item->get_num_items(); ++i) {
      if (item->get_item_guid(i) == edit_length_guid) found = item;
    }
  });
  return found;
}

}  // namespace

// Prints nothing: refused tracks come back as results with an error text. They are appended after
// the results of the writes, so the returned order can differ from that of paths.
std::vector<player::update_result> player::edit_length_in_dialog(
    component_module& module, const std::vector<std::string>& paths) {
  // track_handle takes only a path, so the module is set before the first handle is asked for.
  set_track_module(&module);
  service_ptr_t<contextmenu_item> item = edit_length_item(module);
  if (!item) throw std::runtime_error(module.path() + " has no Edit length command");
  std::vector<update_result> refused;
  metadb_handle_list selection;
  for (const std::string& path : paths) {
    metadb_handle_ptr track = track_handle(path);
    std::string text;
    unsigned flags = 0;
    // Asks the command about one track at a time, so an unsuitable file is refused by itself and
    // the others still reach the dialog.
    if (item->item_get_display(0, {track}, text, flags, guid_null)) {
      selection.push_back(track);
    } else {
      refused.push_back({path, "not a .gsf or .minigsf file", false});
    }
  }
  if (!selection.empty()) {
    // Clears any prepared answer, so that the command asks in its dialog instead of taking values
    // set earlier.
    answer_length_dialog(std::nullopt);
    item->item_execute(0, guid_null, selection, guid_null);
  }
  // The writes are waited for here, because the results are complete only once they have finished.
  std::vector<update_result> results = wait_for_updates();
  results.insert(results.end(), refused.begin(), refused.end());
  return results;
}

namespace {

// Checks the options first, then the display, and asks for the component only after that, so a
// usage error is reported without it. Files are then refused one by one, and the command runs once
// over those that remain. The status is 1 if any file was refused or failed, even when others were
// written.
int run_tag(player::context& ctx, const tag_options& options, bool length_given, bool fade_given) {
  if (options.dialog && (length_given || fade_given)) {
    std::fprintf(stderr,
                 "rivelant: tag: --dialog asks for the values; leave out --length and --fade\n");
    return 1;
  }
  if (!options.dialog && !length_given && !fade_given) {
    std::fprintf(stderr, "rivelant: tag: nothing to set: give --length, --fade or --dialog\n");
    return 1;
  }
  if (length_given && !valid_time("--length", options.length)) return 1;
  if (fade_given && !valid_time("--fade", options.fade)) return 1;
  // gtk_init_check returns false when no display can be opened, where gtk_init would end the
  // program. It is called only for the dialog, so setting values from the command line works
  // without a display.
  if (options.dialog && !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr,
                 "rivelant: tag --dialog needs a display, and none can be opened "
                 "(is DISPLAY set?)\n");
    return 1;
  }

  player::component_module& module = ctx.component();
  player::set_track_module(&module);
  service_ptr_t<contextmenu_item> item = edit_length_item(module);
  if (!item) throw std::runtime_error(module.path() + " has no Edit length command");

  // Carries refusals from the loop below to the final status, while the remaining files are still
  // processed.
  bool all_good = true;
  metadb_handle_list selection;
  for (const auto& path : options.files) {
    const std::string problem = player::file_problem(path);
    if (!problem.empty()) {
      std::fprintf(stderr, "rivelant: %s: %s\n", path.c_str(), problem.c_str());
      all_good = false;
      continue;
    }
    // The tags can be written all the same; playing needs the library.
    const std::string libraries = player::missing_library_text(path);
    if (!libraries.empty()) {
      std::fprintf(stderr, "rivelant: warning: %s: %s\n", path.c_str(), libraries.c_str());
    }
    metadb_handle_ptr track = player::track_handle(path);
    std::string text;
    unsigned flags = 0;
    if (!item->item_get_display(0, {track}, text, flags, guid_null)) {
      std::fprintf(stderr, "rivelant: %s: not a .gsf or .minigsf file\n", path.c_str());
      all_good = false;
      continue;
    }
    // The writer keeps a fade only together with a length: a fade asked for on a track that
    // is left without one would be dropped, so the track is refused as it is.
    if (fade_given && play_time(options.fade) != 0) {
      // A new --length decides if there is one, otherwise the stored length does. With --fade 10
      // alone, a track without gsf_length is refused; with --fade 10 --length 0 every track is. A
      // fade of 0 skips this check, since removing a fade needs no length.
      bool keeps_length;
      if (length_given) {
        keeps_length = play_time(options.length) != 0;
      } else {
        file_info info;
        // The pointer refers to text held by info, which therefore has to stay in scope until the
        // value has been read. If no information is available the pointer is null, which counts as
        // no length.
        const char* length = track->get_info_locked(info) ? info.info_get("gsf_length") : nullptr;
        keeps_length = length && std::atol(length) != 0;
      }
      if (!keeps_length) {
        std::fprintf(stderr,
                     "rivelant: %s: nothing written: a fade is kept only together with a length, "
                     "and %s (give --length too)\n",
                     path.c_str(), length_given ? "--length 0 removes it" : "the track has none");
        all_good = false;
        continue;
      }
    }
    selection.push_back(track);
  }
  // Every file was refused and its reason already printed, so there is nothing to run the command
  // on.
  if (selection.empty()) return 1;

  // Left out: the box stays empty, which leaves the value unchanged.
  if (!options.dialog) {
    // Has to be set before item_execute, which then takes this answer instead of asking. With only
    // --length 2:50 given, the pair is "2:50" and an empty fade.
    player::answer_length_dialog(std::make_pair(length_given ? options.length : std::string(),
                                                fade_given ? options.fade : std::string()));
  }
  // Without a dialog Ctrl-C stops between files; a dialog is closed to stop.
  std::optional<player::interrupt_scope> interrupts;
  // The scope is held in an optional so that it exists only without a dialog, and it lasts until
  // the function returns, so it still covers the check of the flag after the wait.
  if (!options.dialog) interrupts.emplace();
  item->item_execute(0, guid_null, selection, guid_null);
  std::vector<player::update_result> results = player::wait_for_updates();
  // Removes the prepared answer once the writes are done, so a later use of the command in this
  // process does not pick up these values.
  player::answer_length_dialog(std::nullopt);
  // Tested before the check for empty results: an interrupt ahead of the first write also leaves
  // none, and would otherwise be reported as a cancelled dialog.
  if (interrupts && player::interrupt_flag().is_aborting()) {
    std::fprintf(stderr, "rivelant: interrupted; %zu of %zu files were done\n", results.size(),
                 selection.size());
    return player::interrupted_status;
  }
  if (results.empty()) {
    std::fprintf(stderr, "rivelant: tag: cancelled, nothing written\n");
    return 1;
  }
  // Adds write errors to the refusals already noted; a single error text is enough to make the
  // status 1.
  for (const auto& r : results) all_good = all_good && r.error.empty();
  // The dialog's placement is remembered.
  if (options.dialog) module.save_config();
  return all_good ? 0 : 1;
}

// Works in two stages: the outer function declares the options on the subcommand, and the function
// it returns runs after parsing, picks the mode and checks that the options fit together.
player::command_registration tag_command{
    "tag",
    "Set or change the length and fade of GSF files (the Edit length command), find them "
    "from the music (--auto-length), or write their ReplayGain values (--replaygain)",
    [](CLI::App& sub) -> player::run_function {
      // Shared because parsing fills the fields after this function has returned. The returned
      // function captures the pointer and so keeps the struct alive until it runs.
      auto options = std::make_shared<tag_options>();
      sub.add_option("files", options->files,
                     "GSF or MINIGSF files (with --replaygain or --auto-length also directories "
                     "of them)")
          ->required();
      auto* length =
          sub.add_option("--length", options->length, "Play length, [[h:]m:]s[.fff]; 0 removes it");
      auto* fade = sub.add_option("--fade", options->fade,
                                  "Fade-out after the length, [[h:]m:]s[.fff]; 0 removes it "
                                  "(kept only together with a length)");
      sub.add_flag("--dialog", options->dialog, "Ask in the Edit length dialog (needs a display)");
      sub.add_flag("--replaygain", options->replaygain,
                   "Measure each track's loudness (EBU R128) and write its ReplayGain track gain "
                   "and peak");
      sub.add_flag("--album", options->album,
                   "With --replaygain: also album gain and peak, one album per directory");
      // The range starts at 1, so a jobs value of 0 can only mean that the option was left out;
      // the check ahead of run_tag relies on this.
      sub.add_option("-j,--jobs", options->jobs,
                     "With --replaygain or --auto-length: tracks analysed at once (default: one "
                     "per core)")
          ->check(player::whole_number(1, 1024));
      sub.add_flag("--auto-length", options->auto_length,
                   "Find each track's loop and write length = loop start + N passes and a fade "
                   "(a track that ends: its end, no fade)");
      auto* loops = sub.add_option("--loops", options->loops,
                                   "With --auto-length: passes in the length (default 2)")
                        ->check(player::whole_number(1, 100));
      auto* missing = sub.add_flag("--missing-only", options->missing_only,
                                   "With --auto-length: leave tracks that have a length");
      auto* dry = sub.add_flag("--dry-run", options->dry_run,
                               "With --auto-length: print what would be written, write nothing");
      // The option pointers are captured for their count(), which tells a given option from its
      // default: --loops 2 equals the default and still counts as given. They belong to the
      // CLI::App, which must still exist when this runs.
      return [options, length, fade, loops, missing, dry](player::context& ctx) {
        if (options->auto_length) {
          if (length->count() > 0 || options->dialog || options->replaygain || options->album) {
            std::fprintf(stderr,
                         "rivelant: tag: --auto-length goes without --length, --dialog "
                         "and --replaygain\n");
            return 1;
          }
          player::auto_length_options a;
          a.inputs = options->files;
          a.loops = options->loops;
          a.missing_only = options->missing_only;
          a.dry_run = options->dry_run;
          a.jobs = options->jobs;
          // Without --fade, a.fade keeps the default of auto_length_options. valid_time prints the
          // message for a bad text; the second parse fetches the number, so 10.5 becomes 10500 ms
          // and then 10.5 seconds.
          if (fade->count() > 0) {
            int32_t ms = 0;
            if (!valid_time("--fade", options->fade) ||
                !psf_parse_play_time(options->fade.c_str(), ms)) {
              return 1;
            }
            a.fade = ms / 1000.0;
          }
          return player::run_auto_length(ctx, a);
        }
        // Reached only without --auto-length, so these options are refused here instead of being
        // silently ignored.
        if (loops->count() > 0 || missing->count() > 0 || dry->count() > 0) {
          std::fprintf(stderr,
                       "rivelant: tag: --loops, --missing-only and --dry-run go with "
                       "--auto-length\n");
          return 1;
        }
        if (options->replaygain) {
          if (length->count() > 0 || fade->count() > 0 || options->dialog) {
            std::fprintf(stderr,
                         "rivelant: tag: --replaygain goes without --length, --fade "
                         "and --dialog\n");
            return 1;
          }
          // The braces fill replaygain_scan_options by position, so this line must follow any
          // change in the order of its fields.
          return player::run_replaygain_scan(ctx, {options->files, options->album, options->jobs});
        }
        // Only the plain edit is left at this point, and it uses neither value.
        if (options->album || options->jobs) {
          std::fprintf(stderr, "rivelant: tag: --album and --jobs go with --replaygain\n");
          return 1;
        }
        return run_tag(ctx, *options, length->count() > 0, fade->count() > 0);
      };
    }};

}  // namespace
