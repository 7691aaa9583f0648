#pragma once
// The lines vesket-core-host reads and writes: one request object per line on standard input
// ({"id", "cmd", "args"}; "bytesPayload": true simulates a call that carried raw bytes) and one answer
// line per call on standard output ({"id", "ok": answer} or {"id", "err": the rejection value}).

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webshell/invoke.h"

namespace vesket::desktop::host {

// A request line read: the call (without its responder) and the id's JSON text, which every answer
// echoes as it is.
struct Request {
  webshell::InvokeCall call;
  std::string id_text;
};

// A line that is not a request: the answer line that says so (its id is the request's when it could be
// read, else null).
struct Refusal {
  std::string line;
};

[[nodiscard]] std::expected<Request, Refusal> read_request(std::string_view line);

// {"id":<id_text>,"ok":<value>} or with "err", and a line break. Throws what the JSON writer throws for a
// value it cannot write (text that is not UTF-8).
[[nodiscard]] std::string answer_line(std::string_view id_text, bool ok, const nlohmann::ordered_json& value);

}  // namespace vesket::desktop::host
