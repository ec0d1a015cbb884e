// What a PulseAudio sink or source is taken for, from its active port's type
// and, without one, from its properties.

#include <gtest/gtest.h>
#include <pulse/def.h>

#include "audio/devices/pulse_devices.h"

namespace audio::test {
namespace {

// Table-driven: each row maps device traits to the expected port type, and its name labels any
// failing row.
TEST(PulsePortType, FromThePortTypeElseTheProperties) {
  struct Row {
    const char* name;
    PulseDeviceTraits traits;
    PortType expected;
  };
  // Builds traits with a port type and an empty bus and form, so only the port type and the
  // protocol can decide.
  const auto port = [](bool source, int type, std::string protocol = "") {
    return PulseDeviceTraits{source, type, "", "", std::move(protocol)};
  };
  // Builds traits with no port type, so the bus and form properties decide.
  const auto props = [](bool source, std::string bus, std::string form, std::string protocol = "") {
    return PulseDeviceTraits{source, std::nullopt, std::move(bus), std::move(form), std::move(protocol)};
  };
  // Bluetooth sink ports are told apart by protocol, while a Bluetooth source with no protocol is
  // expected as HFP. An unknown port type falls through to the bus, and a Bluetooth bus with no
  // port type is expected as A2DP. With neither bus nor form, the result is Other.
  const std::vector<Row> rows = {
      {"speaker", port(false, PA_DEVICE_PORT_TYPE_SPEAKER), PortType::BuiltInSpeaker},
      {"headphones", port(false, PA_DEVICE_PORT_TYPE_HEADPHONES), PortType::Headphones},
      {"line out", port(false, PA_DEVICE_PORT_TYPE_LINE), PortType::LineOut},
      {"line in", port(true, PA_DEVICE_PORT_TYPE_LINE), PortType::LineIn},
      {"internal mic", port(true, PA_DEVICE_PORT_TYPE_MIC), PortType::BuiltInMic},
      {"headset mic", port(true, PA_DEVICE_PORT_TYPE_HEADSET), PortType::HeadsetMic},
      {"hdmi", port(false, PA_DEVICE_PORT_TYPE_HDMI), PortType::HDMI},
      {"usb port", port(true, PA_DEVICE_PORT_TYPE_USB), PortType::USBAudio},
      {"car", port(false, PA_DEVICE_PORT_TYPE_CAR), PortType::CarAudio},
      {"a2dp", port(false, PA_DEVICE_PORT_TYPE_BLUETOOTH, "a2dp_sink"), PortType::BluetoothA2DP},
      {"headset unit", port(false, PA_DEVICE_PORT_TYPE_BLUETOOTH, "headset_head_unit"), PortType::BluetoothHFP},
      {"le audio", port(false, PA_DEVICE_PORT_TYPE_BLUETOOTH, "bap_sink"), PortType::BluetoothLE},
      {"bluetooth mic", port(true, PA_DEVICE_PORT_TYPE_BLUETOOTH), PortType::BluetoothHFP},
      {"unknown port type, usb bus", PulseDeviceTraits{false, PA_DEVICE_PORT_TYPE_UNKNOWN, "usb", "", ""}, PortType::USBAudio},
      {"bluetooth bus", props(false, "bluetooth", ""), PortType::BluetoothA2DP},
      {"usb bus", props(true, "usb", ""), PortType::USBAudio},
      {"headphone form", props(false, "pci", "headphone"), PortType::Headphones},
      {"internal sink", props(false, "pci", "internal"), PortType::BuiltInSpeaker},
      {"internal source", props(true, "pci", "internal"), PortType::BuiltInMic},
      {"a null sink", props(false, "", ""), PortType::Other},
  };
  // Every row is checked even after a mismatch, since EXPECT_EQ does not stop the loop.
  for (const auto& row : rows) EXPECT_EQ(pulsePortType(row.traits), row.expected) << row.name;
}

}  // namespace
}  // namespace audio::test
