// rivelant config: the decoder's eight settings from the shell, through its preferences page,
// so that values are checked exactly as the page's apply checks them.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "player/commands.h"
#include "player/config_store.h"
#include "player/track_host.h"
#include "sdk/foobar2000.h"
#include "ui/dialog_ids.h"

namespace {

// The page's control of each setting, in the order of player::named_settings.
constexpr unsigned control_of[] = {
    dialog_ids::loop_forever,         dialog_ids::default_length,  dialog_ids::default_fade,
    dialog_ids::skip_opening_silence, dialog_ids::stop_on_silence, dialog_ids::silence_seconds,
    dialog_ids::interpolation,        dialog_ids::declick,
};
// Both tables are read by the same index, so a setting added to only one of them stops the build
// here. The check compares sizes only: the order of the two lists has to be kept equal by hand.
static_assert(std::size(control_of) == std::size(player::named_settings));

// One row joined from the two parallel tables: the name and the kind come from named_settings, the
// control id from control_of.
struct setting {
  const char* name;
  unsigned id;
  player::setting_kind type;
};

setting setting_at(size_t i) {
  return {player::named_settings[i].name, control_of[i], player::named_settings[i].kind};
}

// The match is exact and case-sensitive, so "Declick" does not find declick. An unknown name gives
// nullopt, never a default row.
std::optional<setting> find_setting(const std::string& name) {
  for (size_t i = 0; i < std::size(control_of); ++i)
    if (name == player::named_settings[i].name) return setting_at(i);
  return std::nullopt;
}

// Reads the page's control rather than the stored configuration. A switch therefore prints as 1 or
// 0 whichever word was used to set it, and other kinds print in the page's own text form.
std::string value_of(player::plain_dialog* d, const setting& s) {
  return s.type == player::setting_kind::on_off ? (player::plain_check(d, s.id) ? "1" : "0")
                                                : player::plain_text(d, s.id);
}

// Empty text counts as not numeric, and so does a sign, a space or a point. run_config relies on
// this before it hands text to std::stoull, which would throw on text without a number.
bool digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

struct config_options {
  std::string assignment;
};

int run_config(player::context& ctx, const config_options& options) {
  std::optional<setting> target;
  std::string name = options.assignment, value;
  // The first '=' separates the two parts, so "default_length=3:00" gives the name default_length
  // and the value "3:00". A further '=' stays in the value.
  const bool assigning = name.find('=') != std::string::npos;
  if (assigning) {
    value = name.substr(name.find('=') + 1);
    // Must follow the copy of the value, because it cuts off the text the value is taken from.
    name.resize(name.find('='));
  }
  // The name is checked before the module is loaded, so a misspelt one fails at once with the list
  // of valid names. An empty name skips the lookup and leaves target unset, which selects the
  // listing below.
  if (!name.empty() && !(target = find_setting(name))) {
    std::string names;
    for (const auto& s : player::named_settings)
      names += std::string(names.empty() ? "" : ", ") + s.name;
    std::fprintf(stderr, "rivelant: config: no setting named \"%s\" (settings: %s)\n", name.c_str(),
                 names.c_str());
    return 1;
  }

  player::component_module& module = ctx.component();
  service_ptr_t<preferences_page_v3> page;
  // The first page found is kept; later ones are ignored.
  module.for_each_service<preferences_page_v3>([&](service_ptr_t<preferences_page_v3> p) {
    if (!page) page = p;
  });
  if (!page) throw std::runtime_error(module.path() + " has no preferences page");
  // The switch is on only around instantiate, so that this page is built as a plain dialog,
  // without a parent window or callback. last_plain_dialog is asked afterwards because the dialog
  // comes into being in that call.
  player::use_plain_preferences(true);
  service_ptr_t<preferences_page_instance> instance =
      page->instantiate(nullptr, service_ptr_t<preferences_page_callback>());
  player::use_plain_preferences(false);
  player::plain_dialog* d = player::last_plain_dialog();

  if (!target) {
    for (size_t i = 0; i < std::size(control_of); ++i) {
      std::printf("%s=%s\n", player::named_settings[i].name, value_of(d, setting_at(i)).c_str());
    }
    return 0;
  }
  if (!assigning) {
    std::printf("%s\n", value_of(d, *target).c_str());
    return 0;
  }

  // Read before the control is changed, since the refusal message has to name the value that stays
  // in force.
  const std::string old = value_of(d, *target);
  bool accepted = true;
  if (target->type == player::setting_kind::on_off) {
    // A word parse_switch does not know leaves the check box untouched, so apply then runs on the
    // old state.
    const std::optional<bool> on = player::parse_switch(value);
    accepted = on.has_value();
    if (on) player::plain_set_check(d, target->id, *on);
    instance->apply();
  } else {
    player::plain_set_text(d, target->id, value);
    instance->apply();
    // Apply puts the value in force back into a box whose text it did not take.
    const std::string shown = player::plain_text(d, target->id);
    // Equal text is accepted at once. Otherwise two plain numbers may differ in leading zeros:
    // "007" typed and "7" shown both read as 7. Comparing at most 18 digits keeps std::stoull
    // inside 64 bits, where a longer number could throw.
    accepted = shown == value ||
               (digits(value) && digits(shown) &&
                std::stoull("0" + value.substr(0, 18)) == std::stoull("0" + shown.substr(0, 18)));
  }
  if (!accepted) {
    std::fprintf(stderr, "rivelant: config: %s: %s: \"%s\" (kept %s)\n", name.c_str(),
                 player::setting_rule(target->type).c_str(), value.c_str(), old.c_str());
    return 1;
  }
  // The page is let go before the configuration is written; d is not used after this. A refused
  // value has already returned 1 above, so it never leads to a save.
  instance.release();
  module.save_config();
  return 0;
}

player::command_registration config_command{
    "config", "List, show or change the decoder's settings (NAME or NAME=VALUE)",
    [](CLI::App& sub) -> player::run_function {
      // The command line is parsed after this setup function has returned, and the parser writes
      // into assignment then. The run function's copy of the shared pointer keeps that string
      // alive.
      auto options = std::make_shared<config_options>();
      sub.add_option("setting", options->assignment,
                     "NAME to show one setting, NAME=VALUE to change it; none lists all. "
                     "Names: loop_forever, default_length, default_fade, skip_opening_silence, "
                     "stop_on_silence, silence_seconds, interpolation, declick (switches 1 or 0, "
                     "also on/off, yes/no, true/false; times as [[h:]m:]s[.fff]; "
                     "silence_seconds 1 to 300). Stored in $XDG_CONFIG_HOME/rivelant/settings.conf "
                     "(~/.config/rivelant/ by default)");
      return [options](player::context& ctx) { return run_config(ctx, *options); };
    }};

}  // namespace
