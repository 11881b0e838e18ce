// The routes of /api/v1: each translates between a request and the stores, the switcher and the
// recall animator. The shape of each answer is in daemon/openapi.yaml.

#include "http/server.hpp"

#include "http/connection_server.hpp"
#include "http/request_bodies.hpp"
#include "http/responses.hpp"
#include "live/live_json.hpp"
#include "model/network.hpp"
#include "model/records_json.hpp"
#include "model/validation.hpp"
#include "store/identity.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <variant>

namespace isoquad::daemon {
namespace {

using namespace std::chrono_literals;

PresetSource current_source(const Switcher &switcher) {
  // Read once, so mode, identifier and version come from the same moment. A missing identifier
  // becomes an empty text, a missing version JSON null.
  const SwitcherStatus status = switcher.status();
  PresetSource source;
  source.mode = status.mode;
  source.product_identifier = status.product_identifier.value_or("");
  source.api_version = status.api_version ? Json(*status.api_version) : Json(nullptr);
  return source;
}

Json status_json_now(const SwitcherStatus &status) {
  Json json = status_json(status);
  json["updatedAt"] = now_iso8601();
  return json;
}

// The page reads the switcher's inputs as soon as its connect is answered, and a real switcher
// has none to report before its state dump; so the answer waits until the first attempt has
// ended either way (a failed one leaves its error while the switcher is tried again). An ATEM
// that does not answer is given up after 5 s; this bound only guards against a switcher that
// answers and then never finishes its dump.
SwitcherStatus settled_status(const Switcher &switcher) {
  constexpr auto LIMIT = std::chrono::seconds(8);
  constexpr auto STEP = std::chrono::milliseconds(10);
  // steady_clock does not move when the computer's clock is set, so the wait keeps its length.
  const auto deadline = std::chrono::steady_clock::now() + LIMIT;
  SwitcherStatus status = switcher.status();
  // Ends on the first of three: the state is no longer Connecting, an error is reported, or 8 s
  // have passed. The last returns a status that is still Connecting, which the caller has to
  // reckon with. The request's thread sleeps here meanwhile, in steps of 10 ms.
  while (status.connection == ConnectionState::Connecting && !status.last_error &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(STEP);
    status = switcher.status();
  }
  return status;
}

Json recall_json(const RecallAnimator::Started &started, Liveness live, int frame_rate_hz) {
  Json actions = Json::array();
  for (std::size_t index = 0; index < started.plan.actions.size(); ++index) {
    Json action = Json::object();
    // A box is known by its place in the plan, counted from 0: the third action gets boxId 2.
    action["boxId"] = index;
    action["action"] = std::string(core::to_text(started.plan.actions[index]));
    actions.push_back(std::move(action));
  }
  Json plan = Json::object();
  plan["actions"] = std::move(actions);
  plan["changedBoxes"] = core::changed_box_count(started.plan);
  plan["durationMs"] = started.duration_ms;
  plan["frameRateHz"] = frame_rate_hz;
  Json body = Json::object();
  body["live"] = live == Liveness::Live;
  body["plan"] = std::move(plan);
  return body;
}

PresetRecord new_record(std::string name, const GridFields &grid, int super_source_id,
                        const core::Layout &layout, const core::Look &look, std::optional<Json> motion,
                        const Switcher &switcher) {
  PresetRecord record;
  record.id = new_uuid_v4();
  record.name = std::move(name);
  record.created_at = now_iso8601();
  // Copied, not asked for again, so a new preset has two equal times even when the clock ticks
  // between the lines.
  record.updated_at = record.created_at;
  record.source = current_source(switcher);
  record.grid = grid;
  record.super_source_id = super_source_id;
  record.super_source = layout;
  record.look = look;
  record.motion = std::move(motion);
  return record;
}

// What the list and the creation answer share. The key itself is left out; the creation route adds
// it.
Json key_json(const AccessKeyInfo &key) {
  Json json = Json::object();
  json["id"] = key.id;
  json["name"] = key.name;
  json["createdAt"] = key.created_at;
  json["lastUsedAt"] = key.last_used_at ? Json(*key.last_used_at) : Json(nullptr);
  return json;
}

// The id from the URL, checked before it is looked up; answers false after sending the error.
bool valid_preset_id(const std::string &id, httplib::Response &res) {
  // On false the answer is already written, so the caller must return without touching res.
  if (is_uuid(id))
    return true;
  send_error(res, 400, "preset id \"" + id.substr(0, 80) + "\" is not a UUID");
  return false;
}

} // namespace

// Registers the handlers on the server. They hold `this`, so this object has to outlive their last
// call, while refuse and answer_recall are copied into them. Patterns are tried in the order
// registered and must match the whole path.
void ApiServer::install_routes(ConnectionServer &server, const NetworkControl::Refusal &refuse) {
  // Runs ahead of the routes. When refuse returns true, the request ends with what refuse put into
  // res; Unhandled at the end passes it on to the route.
  server.set_pre_routing_handler([refuse](const httplib::Request &req, httplib::Response &res) {
    if (refuse(req, res))
      return httplib::Server::HandlerResponse::Handled;
    // Preflights are answered here for any path, known or not, so the routes need no OPTIONS
    // handlers. This comes after refuse, so a refused request gets none of the permissions below.
    if (req.method == "OPTIONS") {
      res.set_header("Access-Control-Allow-Methods", std::string(ALLOWED_METHODS));
      res.set_header("Access-Control-Allow-Headers", std::string(ALLOWED_HEADERS));
      res.set_header("Access-Control-Max-Age", "600");
      // Chromium asks before a page reaches a loopback address; the admitted origins may.
      if (res.has_header("Access-Control-Allow-Origin") &&
          req.has_header("Access-Control-Request-Private-Network"))
        res.set_header("Access-Control-Allow-Private-Network", "true");
      res.set_header("Allow", std::string(ALLOWED_METHODS));
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
    // The library calls this for failed statuses, also for those a route set itself. A body means
    // that the reason has already been given, and it must not be overwritten.
    if (!res.body.empty())
      return;
    switch (res.status) {
    case 404:
      send_error(res, 404, "no route " + req.method + " " + req.path.substr(0, 200));
      break;
    case 413:
      send_error(res, 413, "request body is larger than " + std::to_string(MAX_BODY_BYTES) + " bytes");
      break;
    default:
      send_error(res, res.status, "the request could not be read");
      break;
    }
  });

  // guarded already turns what a route throws into a 500. This is for exceptions from outside
  // those handlers, such as the pre-routing one, and gives no reason.
  server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
    send_error(res, 500, "internal error");
  });

  server.Get("/api/v1/status", guarded([this](const httplib::Request &, httplib::Response &res) {
               send_json(res, 200, status_json_now(m_switcher.status()));
             }));

  // Asks for the connection, saves the host, then waits for the first attempt to end. The host is
  // saved before the outcome is known, so an address that does not answer is remembered too; one
  // that connect refuses at once is not.
  server.Post("/api/v1/connection", guarded([this](const httplib::Request &req, httplib::Response &res) {
                auto host = parse_connection_host(req.body);
                if (!host)
                  return send_error(res, 400, host.error().message);
                if (Status failure = m_switcher.connect(*host); !failure.ok())
                  return send_error(res, 503, "cannot connect to " + *host + ": " + failure.error().message);
                SettingsPatch remember;
                remember.atem_host = std::optional<std::string>{*host};
                auto saved = m_settings.apply(remember);
                if (!saved)
                  return send_error(res, 500, saved.error().message);
                const SwitcherStatus settled = settled_status(m_switcher);
                // An error counts even while the switcher is still being tried again. A status
                // that is still Connecting without an error after the full wait passes and goes
                // out as 200.
                if (settled.connection == ConnectionState::Disconnected || settled.last_error)
                  return send_error(res, 503,
                                    "cannot connect to " + *host + ": " +
                                        settled.last_error.value_or("the switcher closed the connection"));
                send_json(res, 200, status_json_now(settled));
              }));

  // A preset is on air when the SuperSource it was made for shows exactly its layout.
  server.Get("/api/v1/companion/status", guarded([this](const httplib::Request &, httplib::Response &res) {
               send_json(res, 200,
                         companion_json(m_presets.all(), m_switcher.super_sources(),
                                        m_switcher.status().connection));
             }));

  // What is on air as it happens: the whole state first, then every change (see live/). The
  // connection server sends the stream's bytes as they come, holding no thread for it.
  server.Get("/api/v1/events", guarded([this](const httplib::Request &req, httplib::Response &res) {
               // A control surface's stream on the network is its key's, to end when the key is revoked.
               const std::string holder = req.get_header_value(ACCESS_KEY_ID_HEADER);
               // holder is empty for a request without the key header, since get_header_value then
               // returns an empty text. When no stream comes back, full_reason words the error for
               // that holder.
               auto stream = m_hub.subscribe(holder);
               if (!stream)
                 return send_error(res, 503, m_hub.full_reason(holder));
               res.status = 200;
               res.set_header("Cache-Control", "no-store");
               // The library sends status and headers before it calls the provider, so handing the
               // stream over in there puts its bytes after them. The lambda keeps its own copy of
               // stream for that later call.
               res.set_chunked_content_provider("text/event-stream",
                                                [stream](std::size_t, httplib::DataSink &) {
                                                  // Handed over: the library writes nothing more.
                                                  ConnectionServer::follow(stream);
                                                  // false ends the library's part; with true it would
                                                  // go on calling the provider.
                                                  return false;
                                                });
             }));

  server.Get("/api/v1/settings", guarded([this](const httplib::Request &, httplib::Response &res) {
               send_json(res, 200, to_json(m_settings.get()));
             }));

  server.Put("/api/v1/settings", guarded([this](const httplib::Request &req, httplib::Response &res) {
               // A body that cannot be read is the client's error (400), a patch that apply fails
               // on is the daemon's (500). The answer shows the settings apply returned, not the
               // patch.
               auto patch = parse_settings_patch(req.body);
               if (!patch)
                 return send_error(res, 400, patch.error().message);
               auto settings = m_settings.apply(*patch);
               if (!settings)
                 return send_error(res, 500, settings.error().message);
               send_json(res, 200, to_json(*settings));
             }));

  server.Get("/api/v1/state", guarded([this](const httplib::Request &, httplib::Response &res) {
               // Starts as an array so that superSources is [] and not null when no SuperSource is
               // reported.
               Json sources = Json::array();
               for (const SuperSourceState &source : m_switcher.super_sources())
                 sources.push_back(super_source_state_json(source.id, source.boxes, source.look));
               Json body = Json::object();
               body["inputs"] = inputs_json(m_switcher.inputs());
               body["superSources"] = std::move(sources);
               send_json(res, 200, body);
             }));

  server.Get("/api/v1/presets", guarded([this](const httplib::Request &, httplib::Response &res) {
               // The text is JSON already. send_json would turn it into a JSON string in quotes,
               // so it is sent as it stands.
               const auto text = m_presets.summaries_text();
               res.status = 200;
               res.set_content(*text, JSON_TYPE);
             }));

  server.Put("/api/v1/presets", guarded([this](const httplib::Request &req, httplib::Response &res) {
               auto records = parse_preset_library(req.body);
               if (!records)
                 return send_error(res, 400, records.error().message);
               const std::string now = now_iso8601();
               const PresetSource source = current_source(m_switcher);
               for (PresetRecord &record : *records) {
                 // Fills gaps, and in this order: updated_at falls back on created_at, so that one
                 // has to be set first. A record with neither gets now twice; one with created_at
                 // alone gets that time for both.
                 if (record.created_at.empty())
                   record.created_at = now;
                 if (record.updated_at.empty())
                   record.updated_at = record.created_at;
                 // An empty mode stands for no source at all: the whole source is replaced, not
                 // mode alone.
                 if (record.source.mode.empty())
                   record.source = source;
               }
               if (Status failure = m_presets.replace_all(*records); !failure.ok())
                 return send_error(res, 500, failure.error().message);
               Json body = Json::array();
               for (const PresetRecord &record : *records)
                 body.push_back(to_json(record));
               send_json(res, 200, body);
             }));

  server.Post("/api/v1/presets", guarded([this](const httplib::Request &req, httplib::Response &res) {
                auto fields = parse_preset_fields(req.body);
                if (!fields)
                  return send_error(res, 400, fields.error().message);
                // The id and both times are made by new_record, not taken from the body. The
                // record goes to the front of the library and is answered after it is stored.
                PresetRecord record =
                    new_record(fields->name, fields->grid, fields->super_source_id, fields->super_source,
                               fields->look, fields->motion, m_switcher);
                if (Status failure = m_presets.insert_front(record); !failure.ok())
                  return send_error(res, 500, failure.error().message);
                send_json(res, 201, to_json(record));
              }));

  server.Post(
      "/api/v1/presets/capture", guarded([this](const httplib::Request &req, httplib::Response &res) {
        auto fields = parse_capture_fields(req.body);
        if (!fields)
          return send_error(res, 400, fields.error().message);
        const int id = fields->super_source_id;
        // The whole SuperSource as it is on air: its boxes and all of its look.
        const auto layout = find_super_source_state(m_switcher.super_sources(), id);
        // The connection is looked at only when the layout is missing, to tell a wrong id
        // (connected) from a switcher that has reported nothing yet. Both are 409.
        if (!layout && m_switcher.status().connection == ConnectionState::Connected)
          return send_error(res, 409,
                            "cannot capture: the switcher has no SuperSource with id " + std::to_string(id));
        if (!layout)
          return send_error(res, 409,
                            "the switcher has not reported SuperSource " + std::to_string(id) +
                                "; is it connected?");
        PresetRecord record =
            new_record(fields->name, fields->grid, id, layout->boxes, layout->look, std::nullopt, m_switcher);
        if (Status failure = m_presets.insert_front(record); !failure.ok())
          return send_error(res, 500, failure.error().message);
        send_json(res, 201, to_json(record));
      }));

  // The three kinds of stored recall end here. started is read only at status 200, so whoever
  // fills a StoredRecall must set it with that status. Copied into each handler, because this
  // local is gone when install_routes returns.
  const auto answer_recall = [](const StoredRecall &outcome, Liveness live, httplib::Response &res) {
    if (outcome.status != 200)
      return send_error(res, outcome.status, outcome.error);
    send_json(res, 200, recall_json(*outcome.started, live, outcome.frame_rate_hz));
  };

  // [^/]+ takes no slash, so /presets/by-name/Intro/recall does not match here and goes on to the
  // by-name route.
  server.Post(R"(/api/v1/presets/([^/]+)/recall)",
              guarded([this, answer_recall](const httplib::Request &req, httplib::Response &res) {
                auto options = parse_stored_recall_options(req.body);
                if (!options)
                  return send_error(res, 400, options.error().message);
                answer_recall(m_recalls.by_id(req.matches[1], *options), options->live, res);
              }));

  // Control surfaces name a preset more easily than they hold its id. The path is decoded
  // before it is matched, so a name may hold any character, "/" included, when URL-encoded.
  server.Post(R"(/api/v1/presets/by-name/(.+)/recall)",
              guarded([this, answer_recall](const httplib::Request &req, httplib::Response &res) {
                auto options = parse_stored_recall_options(req.body);
                if (!options)
                  return send_error(res, 400, options.error().message);
                answer_recall(m_recalls.by_name(req.matches[1], *options), options->live, res);
              }));

  // A control surface's next and previous buttons: the preset after or before the one on air.
  for (const auto &[path, step] :
       {std::pair{R"(/api/v1/super-sources/([^/]+)/recall/next)", PresetStep::Next},
        std::pair{R"(/api/v1/super-sources/([^/]+)/recall/previous)", PresetStep::Previous}}) {
    // Each pass registers one path, and the handler holds its own copy of step, so next and
    // previous share the code but not the value.
    server.Post(path,
                guarded([this, answer_recall, step](const httplib::Request &req, httplib::Response &res) {
                  const std::string text = req.matches[1];
                  // At most two digits, so std::stoi below can neither fail nor overflow: "07"
                  // gives 7, "100" gets 400. all_of is true of an empty text, hence the separate
                  // test.
                  if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), ::isdigit))
                    return send_error(res, 400, "SuperSource \"" + text.substr(0, 40) + "\" is not a number");
                  auto options = parse_stored_recall_options(req.body);
                  if (!options)
                    return send_error(res, 400, options.error().message);
                  answer_recall(m_recalls.step(std::stoi(text), step, *options), options->live, res);
                }));
  }

  // (.+) also takes slashes, so a path such as /presets/a/b arrives here and gets 400 for its id,
  // not the 404 of an unknown route.
  server.Get(R"(/api/v1/presets/(.+))", guarded([this](const httplib::Request &req, httplib::Response &res) {
               const std::string id = req.matches[1];
               if (!valid_preset_id(id, res))
                 return;
               const auto record = m_presets.find(id);
               if (!record)
                 return send_error(res, 404, "preset " + id + " not found");
               send_json(res, 200, to_json(*record));
             }));

  server.Put(R"(/api/v1/presets/(.+))", guarded([this](const httplib::Request &req, httplib::Response &res) {
               const std::string id = req.matches[1];
               if (!valid_preset_id(id, res))
                 return;
               auto fields = parse_preset_fields(req.body);
               if (!fields)
                 return send_error(res, 400, fields.error().message);
               const std::string now = now_iso8601();
               // The lambda refers to fields and now on this stack, so it may run only during the
               // call to update. id, created_at and source are left as stored.
               auto updated = m_presets.update(id, [&](PresetRecord &record) {
                 record.name = fields->name;
                 record.updated_at = now;
                 // A grid value left out of the body keeps the stored one; each of the three is
                 // decided alone.
                 if (fields->grid.widescreen_grid_subdivisions)
                   record.grid.widescreen_grid_subdivisions = fields->grid.widescreen_grid_subdivisions;
                 if (fields->grid.square_grid_subdivisions)
                   record.grid.square_grid_subdivisions = fields->grid.square_grid_subdivisions;
                 if (fields->grid.square_grid)
                   record.grid.square_grid = fields->grid.square_grid;
                 // The SuperSource record is replaced whole: a look it leaves out is no longer set.
                 record.super_source_id = fields->super_source_id;
                 record.super_source = fields->super_source;
                 record.look = fields->look;
                 // Unlike look, a motion left out is kept.
                 if (fields->motion)
                   record.motion = fields->motion;
               });
               // updated has two layers: an error means the change failed (500), an empty value
               // inside it that there is no such preset (404). Hence the double star when the
               // record is read.
               if (!updated)
                 return send_error(res, 500, updated.error().message);
               if (!*updated)
                 return send_error(res, 404, "preset " + id + " not found");
               send_json(res, 200, to_json(**updated));
             }));

  server.Delete(R"(/api/v1/presets/(.+))",
                guarded([this](const httplib::Request &req, httplib::Response &res) {
                  const std::string id = req.matches[1];
                  if (!valid_preset_id(id, res))
                    return;
                  // An error is 500, while a removal that found nothing is 404; a second DELETE of
                  // the same id gets the latter.
                  auto removed = m_presets.remove(id);
                  if (!removed)
                    return send_error(res, 500, removed.error().message);
                  if (!*removed)
                    return send_error(res, 404, "preset " + id + " not found");
                  res.status = 204;
                }));

  // Network control and its access keys are for the user at this computer, in the window: never a
  // tool or another user's program on the desktop, which could otherwise open the daemon to the
  // network (from_the_window).
  server.Get("/api/v1/network", guarded([this](const httplib::Request &req, httplib::Response &res) {
               // from_the_window writes the refusal itself, so nothing is left to do on false.
               if (from_the_window(req, res))
                 send_json(res, 200, m_network.state());
             }));

  server.Put("/api/v1/network", guarded([this](const httplib::Request &req, httplib::Response &res) {
               if (!from_the_window(req, res))
                 return;
               // Two steps with the same status: the body must be JSON, then describe network
               // settings. A change that is well formed but cannot be made gets 409.
               auto body = parse_json_body(req.body);
               if (!body)
                 return send_error(res, 400, body.error().message);
               auto settings = network_settings_from_json(*body, "");
               if (!settings)
                 return send_error(res, 400, settings.error().message);
               if (Status failure = m_network.change(*settings); !failure.ok())
                 return send_error(res, 409, failure.error().message);
               send_json(res, 200, m_network.state());
             }));

  server.Get("/api/v1/access-keys", guarded([this](const httplib::Request &req, httplib::Response &res) {
               if (!from_the_window(req, res))
                 return;
               Json keys = Json::array();
               for (const AccessKeyInfo &key : m_network_store.keys())
                 keys.push_back(key_json(key));
               send_json(res, 200, keys);
             }));

  server.Post("/api/v1/access-keys", guarded([this](const httplib::Request &req, httplib::Response &res) {
                if (!from_the_window(req, res))
                  return;
                auto body = parse_json_body(req.body);
                if (!body)
                  return send_error(res, 400, body.error().message);
                // The order matters: operator[] with a name throws on JSON that is not an object,
                // and would add a null member where name is missing. Either way the client would
                // see a 500 from guarded in place of this 400.
                if (!body->is_object() || !body->contains("name") || !(*body)["name"].is_string())
                  return send_error(res, 400, "name must be a string");
                auto created = m_network_store.create_key((*body)["name"].get<std::string>());
                if (!created)
                  return send_error(res, 400, created.error().message);
                Json json = key_json(created->info);
                // The only time the key itself is shown: only its hash is kept.
                json["key"] = created->key;
                // Keeps the answer with the key in it out of caches.
                res.set_header("Cache-Control", "no-store");
                send_json(res, 201, json);
              }));

  server.Delete(R"(/api/v1/access-keys/([^/]+))",
                guarded([this](const httplib::Request &req, httplib::Response &res) {
                  if (!from_the_window(req, res))
                    return;
                  const std::string id = req.matches[1];
                  if (!is_uuid(id))
                    return send_error(res, 400, "access key id \"" + id.substr(0, 80) + "\" is not a UUID");
                  auto removed = m_network_store.revoke_key(id);
                  if (!removed)
                    return send_error(res, 500, removed.error().message);
                  if (!*removed)
                    return send_error(res, 404, "access key " + id + " not found");
                  // Told after the store has dropped the key, and not when there was none, so
                  // m_network does not act on a key that is still stored.
                  m_network.revoked(id);
                  res.status = 204;
                }));

  server.Post("/api/v1/recalls", guarded([this](const httplib::Request &req, httplib::Response &res) {
                auto request = parse_recall_request(req.body);
                if (!request)
                  return send_error(res, 400, request.error().message);
                // Read once, so the animation and the frameRateHz in the answer agree even if the
                // settings change in between.
                const int rate = m_settings.get().frame_rate_hz;
                auto started = m_animator.start(request->super_source_id, request->target, request->look,
                                                request->motion, request->live, rate, request->preset_id);
                if (!started)
                  return send_error(res, 409, started.error().message);
                send_json(res, 200, recall_json(*started, request->live, rate));
              }));
}

} // namespace isoquad::daemon
