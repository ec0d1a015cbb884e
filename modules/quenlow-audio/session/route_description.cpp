// What JavaScript is told of the audio route and the inputs: read from the
// session on whatever thread asks.

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/session/session.h"

using audio::PortType;

namespace {

// Only these three port types count as Bluetooth.
bool isBluetooth(PortType t) {
  return t == PortType::BluetoothA2DP || t == PortType::BluetoothLE || t == PortType::BluetoothHFP;
}

// Wired covers headphones, USB, line out, car audio and HDMI.
bool isWired(PortType t) {
  return t == PortType::Headphones || t == PortType::USBAudio || t == PortType::LineOut || t == PortType::CarAudio ||
         t == PortType::HDMI;
}

}  // namespace

nm::Object Session::routeDict() const {
  const audio::AudioRoute route = core_.session().currentRoute();
  // Without any output the route is reported as the speaker, neither Bluetooth nor wired.
  if (route.outputs.empty()) return {{"output", "Speaker"}, {"isBluetooth", false}, {"isWired", false}};
  const audio::PortDescription& first = route.outputs.front();
  return {{"output", first.name}, {"isBluetooth", isBluetooth(first.type)}, {"isWired", isWired(first.type)}};
}

nm::Array Session::inputsList() const {
  const audio::AudioRoute route = core_.session().currentRoute();
  std::optional<std::string> selected;
  // An input in the current route wins; the preferred input is marked only when the route has
  // none.
  if (!route.inputs.empty()) {
    selected = route.inputs.front().uid;
  } else if (const auto preferred = core_.session().preferredInput()) {
    selected = preferred->uid;
  }
  nm::Array inputs;
  // One entry for each input the session lists, in its order.
  for (const audio::PortDescription& port : core_.session().availableInputs()) {
    inputs.emplace_back(nm::Object{{"uid", port.uid},
                                   {"name", port.name},
                                   {"type", inputTypeLabel(port.type)},
                                   {"builtIn", port.type == PortType::BuiltInMic},
                                   {"selected", selected == port.uid}});
  }
  return inputs;
}

// Only hands-free Bluetooth maps to "bluetooth"; the other Bluetooth kinds and headphones fall to
// "other".
std::string Session::inputTypeLabel(PortType type) {
  switch (type) {
    case PortType::BuiltInMic: return "builtInMic";
    case PortType::USBAudio: return "usb";
    case PortType::BluetoothHFP: return "bluetooth";
    case PortType::HeadsetMic: return "headset";
    case PortType::LineIn: return "lineIn";
    case PortType::CarAudio: return "car";
    default: return "other";
  }
}
