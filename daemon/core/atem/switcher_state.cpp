#include "switcher_state.hpp"

namespace isoquad::atem {

namespace {

template <typename T> Status store(Result<T> decoded, std::optional<T> &into) {
  if (!decoded) {
    return decoded.error();
  }
  into = std::move(*decoded);
  return Status::success();
}

} // namespace

Status apply_command(SwitcherState &state, const CommandView &command) {
  if (command.is("_ver")) {
    std::optional<VersionCommand> version;
    if (Status status = store(decode_version(command.payload), version); !status.ok()) {
      return status;
    }
    state.version = version->version;
    return Status::success();
  }
  if (command.is("_pin")) {
    return store(decode_product_identifier(command.payload), state.product);
  }
  if (command.is("InPr")) {
    auto input = decode_input_properties(command.payload);
    if (!input) {
      return input.error();
    }
    state.inputs[input->id] = *input;
    return Status::success();
  }
  if (command.is("InCm")) {
    state.initialised = true;
    return Status::success();
  }
  if (command.is("SSBd")) {
    auto border = decode_border_state(command.payload);
    if (!border)
      return border.error();
    state.borders[border->super_source] = *border;
    return Status::success();
  }
  if (command.is("SSSB")) {
    auto border = decode_box_border_state(command.payload);
    if (!border)
      return border.error();
    state.box_borders[{border->super_source, border->box}] = *border;
    return Status::success();
  }
  const bool versioned = command.is("_top") || command.is("_SSC") || command.is("SSBP") || command.is("SSrc");
  if (!versioned) {
    return Status::success();
  }
  if (!state.version) {
    return Error{"ATEM command " + command.name_text() + " arrived before the protocol version (_ver)"};
  }
  if (command.is("_top")) {
    return store(decode_topology(command.payload, *state.version), state.topology);
  }
  if (command.is("_SSC")) {
    auto config = decode_super_source_config(command.payload, *state.version);
    if (!config) {
      return config.error();
    }
    std::erase_if(state.super_source_configs,
                  [&](const SuperSourceConfig &known) { return known.super_source == config->super_source; });
    state.super_source_configs.push_back(*config);
    return Status::success();
  }
  if (command.is("SSrc")) {
    auto properties = decode_properties_state(command.payload, *state.version);
    if (!properties)
      return properties.error();
    state.arts[properties->art.super_source] = properties->art;
    if (properties->border)
      state.borders[properties->border->super_source] = *properties->border;
    return Status::success();
  }
  auto box = decode_box_state(command.payload, *state.version);
  if (!box) {
    return box.error();
  }
  state.boxes[{box->super_source, box->box}] = *box;
  return Status::success();
}

Status apply_payload(SwitcherState &state, std::span<const std::uint8_t> payload) {
  auto commands = decode_commands(payload);
  if (!commands) {
    return commands.error();
  }
  for (const auto &command : *commands) {
    if (Status status = apply_command(state, command); !status.ok()) {
      return status;
    }
  }
  return Status::success();
}

} // namespace isoquad::atem
