#pragma once
// The names, object paths and interfaces of the system services the device
// backends talk to, as those services document them.

namespace tolvo::dbus {

// Its PropertiesChanged signal covers ModemManager, BlueZ and NetworkManager; oFono is matched by
// PropertyChanged on its own interfaces instead.
inline constexpr char Properties[] = "org.freedesktop.DBus.Properties";
inline constexpr char ObjectManager[] = "org.freedesktop.DBus.ObjectManager";

// The bus name only; modem properties are read through the Modem interfaces below.
inline constexpr char ModemManager[] = "org.freedesktop.ModemManager1";
inline constexpr char ModemManagerPath[] = "/org/freedesktop/ModemManager1";
inline constexpr char Modem[] = "org.freedesktop.ModemManager1.Modem";
inline constexpr char Modem3gpp[] = "org.freedesktop.ModemManager1.Modem.Modem3gpp";
// Modems are counted as lines by this interface, while the phone state looks for Modem.
inline constexpr char ModemVoice[] = "org.freedesktop.ModemManager1.Modem.Voice";
inline constexpr char ModemCall[] = "org.freedesktop.ModemManager1.Call";

inline constexpr char Ofono[] = "org.ofono";
inline constexpr char OfonoManager[] = "org.ofono.Manager";
inline constexpr char OfonoModem[] = "org.ofono.Modem";
inline constexpr char OfonoNetwork[] = "org.ofono.NetworkRegistration";
inline constexpr char OfonoCallManager[] = "org.ofono.VoiceCallManager";
inline constexpr char OfonoCall[] = "org.ofono.VoiceCall";

inline constexpr char Bluez[] = "org.bluez";
inline constexpr char BluezAdapter[] = "org.bluez.Adapter1";
inline constexpr char BluezDevice[] = "org.bluez.Device1";
// Serves both as the bus name and as the interface that holds WirelessEnabled and
// ActiveConnections.
inline constexpr char NetworkManager[] = "org.freedesktop.NetworkManager";
inline constexpr char NetworkManagerPath[] = "/org/freedesktop/NetworkManager";

inline constexpr char Upower[] = "org.freedesktop.UPower";
inline constexpr char UpowerPath[] = "/org/freedesktop/UPower";
inline constexpr char UpowerDisplayDevicePath[] = "/org/freedesktop/UPower/devices/DisplayDevice";
inline constexpr char UpowerDevice[] = "org.freedesktop.UPower.Device";
inline constexpr char Logind[] = "org.freedesktop.login1";
inline constexpr char LogindPath[] = "/org/freedesktop/login1";
inline constexpr char LogindManager[] = "org.freedesktop.login1.Manager";
inline constexpr char ScreenSaver[] = "org.freedesktop.ScreenSaver";
inline constexpr char ScreenSaverPath[] = "/org/freedesktop/ScreenSaver";

} // namespace tolvo::dbus
