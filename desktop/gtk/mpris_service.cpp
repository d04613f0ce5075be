// MPRIS 2 over GDBus.
#include "desktop/gtk/mpris_service.h"

#include <algorithm>

namespace desktop {
namespace {

// Puts the player on the session bus and translates between D-Bus messages and the callbacks in
// mpris_handlers. The constructor asks for the bus name, and once there is a connection on_bus
// registers two interfaces at one object path. Incoming traffic passes through the vtable: call
// runs a handler, get reads through property(), set changes the volume. In the other direction
// update() announces changed properties and seeked() a jump; both do nothing before there is a
// connection. Values are asked of the handlers each time, and last_ serves only to find what
// changed.
constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";

// The order of the two interfaces counts, because on_bus registers them by index. The argument
// types must agree with the format strings in call, x for a 64-bit integer and o for an object
// path, and a property declared here needs an answer in property().
constexpr const char* introspection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Shuffle" type="b" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Builds the a{sv} map for Metadata. The track id goes in even without a track, as the NoTrack
// path; optional fields are left out when empty or zero, and the title goes with the URL. The new
// variants are floating and the builder takes them over, so none is freed here.
GVariant* metadata(const mpris_properties& p) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(p.track_id.c_str()));
  if (!p.url.empty()) {
    g_variant_builder_add(&b, "{sv}", "xesam:url", g_variant_new_string(p.url.c_str()));
    g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(p.title.c_str()));
  }
  if (!p.album.empty())
    g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(p.album.c_str()));
  if (!p.artist.empty()) {
    // xesam:artist is a list of strings, so the one artist is sent as an array of one.
    const gchar* artists[] = {p.artist.c_str(), nullptr};
    g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
  }
  if (p.track_number > 0) {
    g_variant_builder_add(&b, "{sv}", "xesam:trackNumber",
                          g_variant_new_int32(int32_t(p.track_number)));
  }
  if (p.length_us > 0)
    g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(p.length_us));
  return g_variant_builder_end(&b);
}

// Runs the handler for a method, then answers. An invocation must be answered exactly once, which
// is why OpenUri returns right after its error. Only raise and quit may be left empty; the other
// handlers are called unchecked and must be set.
void call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<mpris_service*>(data);
  const mpris_handlers& h = self->handlers();
  const std::string m = method;
  if (g_strcmp0(interface, root_interface) == 0) {
    if (m == "Raise" && h.raise) h.raise();
    if (m == "Quit" && h.quit) h.quit();
  } else if (m == "Next") {
    h.next();
  } else if (m == "Previous") {
    h.previous();
  } else if (m == "Pause") {
    h.pause();
  } else if (m == "PlayPause") {
    h.play_pause();
  } else if (m == "Stop") {
    h.stop();
  } else if (m == "Play") {
    h.play();
  } else if (m == "Seek") {
    gint64 offset = 0;
    g_variant_get(parameters, "(x)", &offset);
    h.seek(offset);
  } else if (m == "SetPosition") {
    const gchar* track = nullptr;
    gint64 position = 0;
    // The & lends the string out of parameters without a copy, so track is not freed here and is
    // valid only as long as parameters is.
    g_variant_get(parameters, "(&ox)", &track, &position);
    h.set_position(track, position);
  } else if (m == "OpenUri") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.mpris.MediaPlayer2.NotSupported",
                                               "Open the file in the window");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
              const gchar* name, GError**, gpointer data) {
  return static_cast<mpris_service*>(data)->property(interface, name);
}

gboolean set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
             GVariant* value, GError** error, gpointer data) {
  auto* self = static_cast<mpris_service*>(data);
  if (g_strcmp0(name, "Volume") != 0) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s is read-only", name);
    return FALSE;
  }
  self->handlers().set_volume(std::clamp(g_variant_get_double(value), 0.0, 1.0));
  self->update();
  return TRUE;
}

const GDBusInterfaceVTable vtable = {call, get, set, {}};

}  // namespace

// Answers with a new floating variant that the caller takes over; nullptr means an unknown name.
// update() puts the result straight into a signal, so every name that mpris_changed can return
// must be known here.
GVariant* mpris_service::property(const char* interface, const char* name) {
  const std::string n = name;
  if (g_strcmp0(interface, root_interface) == 0) {
    if (n == "CanQuit" || n == "CanRaise") return g_variant_new_boolean(TRUE);
    if (n == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (n == "Identity") return g_variant_new_string("Rivelant");
    if (n == "DesktopEntry") return g_variant_new_string("rivelant");
    if (n == "SupportedUriSchemes") {
      const gchar* schemes[] = {"file", nullptr};
      return g_variant_new_strv(schemes, -1);
    }
    if (n == "SupportedMimeTypes") {
      const gchar* types[] = {"audio/x-gsf", "audio/x-minigsf", nullptr};
      return g_variant_new_strv(types, -1);
    }
    return nullptr;
  }
  const mpris_properties p = handlers_.properties();
  if (n == "PlaybackStatus") return g_variant_new_string(p.playback_status.c_str());
  if (n == "LoopStatus") return g_variant_new_string("None");
  if (n == "Rate" || n == "MinimumRate" || n == "MaximumRate") return g_variant_new_double(1.0);
  if (n == "Shuffle") return g_variant_new_boolean(FALSE);
  if (n == "Metadata") return metadata(p);
  if (n == "Volume") return g_variant_new_double(p.volume);
  if (n == "Position") return g_variant_new_int64(handlers_.position_us());
  if (n == "CanGoNext") return g_variant_new_boolean(p.can_go_next);
  if (n == "CanGoPrevious") return g_variant_new_boolean(p.can_go_previous);
  if (n == "CanPlay") return g_variant_new_boolean(p.can_play);
  if (n == "CanPause") return g_variant_new_boolean(p.can_pause);
  if (n == "CanSeek") return g_variant_new_boolean(p.can_seek);
  if (n == "CanControl") return g_variant_new_boolean(TRUE);
  return nullptr;
}

// The XML is parsed before the name is asked for, because on_bus needs node_ when GLib calls it
// later from the main loop. GLib holds this as a bare pointer, so the object must stay at its
// address.
mpris_service::mpris_service(mpris_handlers handlers) : handlers_(std::move(handlers)) {
  node_ = g_dbus_node_info_new_for_xml(introspection, nullptr);
  owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, "org.mpris.MediaPlayer2.rivelant",
                          G_BUS_NAME_OWNER_FLAGS_NONE, &mpris_service::on_bus, nullptr, nullptr,
                          this, nullptr);
}

// The objects go first, since their vtable calls lead back to this instance, then the name. A
// registration of 0 failed or was never made and is skipped.
mpris_service::~mpris_service() {
  if (connection_) {
    for (guint r : registrations_) {
      if (r) g_dbus_connection_unregister_object(connection_, r);
    }
  }
  if (owner_) g_bus_unown_name(owner_);
  if (node_) g_dbus_node_info_unref(node_);
}

// Objects are registered as soon as the bus is there, before the name is ours, so that no
// call to the name can find them missing.
void mpris_service::on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* self = static_cast<mpris_service*>(data);
  self->connection_ = connection;
  // The state at this moment becomes the base for update(), so the first signal carries only what
  // changes from here on.
  self->last_ = self->handlers_.properties();
  for (int i = 0; i < 2; ++i) {
    self->registrations_[i] = g_dbus_connection_register_object(
        connection, object_path, self->node_->interfaces[i], &vtable, self, nullptr, nullptr);
  }
}

void mpris_service::update() {
  if (!connection_) return;
  const mpris_properties now = handlers_.properties();
  const std::vector<std::string> changed = mpris_changed(last_, now);
  last_ = now;
  if (changed.empty()) return;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const std::string& name : changed) {
    g_variant_builder_add(&b, "{sv}", name.c_str(), property(player_interface, name.c_str()));
  }
  // The builder fills the a{sv} part and is used up by it. The empty string list says that no
  // property changed without its new value being sent along.
  g_dbus_connection_emit_signal(
      connection_, nullptr, object_path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}@as)", player_interface, &b, g_variant_new_strv(nullptr, 0)), nullptr);
}

// The position is not among the properties that update() compares, so a jump has to be reported
// here, in microseconds.
void mpris_service::seeked(int64_t position_us) {
  if (!connection_) return;
  g_dbus_connection_emit_signal(connection_, nullptr, object_path, player_interface, "Seeked",
                                g_variant_new("(x)", gint64(position_us)), nullptr);
}

}  // namespace desktop
