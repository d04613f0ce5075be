// The player on the session bus as org.mpris.MediaPlayer2.rivelant (MPRIS 2: the root and the
// Player interfaces), so that media keys and the desktop's player controls reach it. Runs on
// the GLib main loop of the window; the properties come from the window-independent model.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "desktop/mpris_model.h"

namespace desktop {

struct mpris_handlers {
  std::function<void()> play, pause, play_pause, stop, next, previous, raise, quit;
  std::function<void(int64_t offset_us)> seek;
  std::function<void(const std::string& track, int64_t position_us)> set_position;
  std::function<void(double)> set_volume;
  std::function<mpris_properties()> properties;
  std::function<int64_t()> position_us;
};

class mpris_service {
 public:
  explicit mpris_service(mpris_handlers handlers);
  ~mpris_service();
  mpris_service(const mpris_service&) = delete;
  mpris_service& operator=(const mpris_service&) = delete;

  // Sends PropertiesChanged for what differs from the last call.
  void update();
  // The Seeked signal, after a jump in the position.
  void seeked(int64_t position_us);

  const mpris_handlers& handlers() const { return handlers_; }
  GVariant* property(const char* interface, const char* name);

 private:
  static void on_bus(GDBusConnection* connection, const gchar* name, gpointer self);

  mpris_handlers handlers_;
  mpris_properties last_;
  guint owner_ = 0;
  GDBusConnection* connection_ = nullptr;
  guint registrations_[2] = {0, 0};
  GDBusNodeInfo* node_ = nullptr;
};

}  // namespace desktop
