#include "game_activity/publisher.hpp"

#include <ostream>

namespace quorvalen::game_activity {

std::ostream& operator<<(std::ostream& out, const PublicationSession& session) {
    return out << "PublicationSession{publisherId: " << session.publisherId
               << ", generation: " << session.generation << ", token: (hidden)}";
}

std::optional<std::uint32_t> build_publication(const PublicationSession& session,
                                               const std::optional<CurrentGame>& game,
                                               const RequestCancelFlag& cancel, HttpClient& http) {
    nlohmann::json body = nlohmann::json::object();
    body["game"] = game ? current_game_view(*game) : nlohmann::json(nullptr);
    body["publisherId"] = session.publisherId;
    std::string text;
    try {
        text = body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // text that is not UTF-8
    }
    const auto response = http.request(HttpRequestKind::PublishCurrent, std::string_view(session.token), text,
                                       &cancel);
    if (!response) return std::nullopt;
    return response->status;
}

namespace {

enum class Outcome { Accepted, Rejected, Failed };

Outcome outcome_of(const std::optional<std::uint32_t>& status) {
    if (!status) return Outcome::Failed;
    if (*status >= 200 && *status <= 299) return Outcome::Accepted;
    if (*status == 401 || *status == 403) return Outcome::Rejected;  // the token was refused
    return Outcome::Failed;
}

// Differs enough from the last publication that the service must see the old game end first.
bool is_another_run(const CurrentGame& last, const CurrentGame& current) {
    return last.gameId != current.gameId || last.startedAt != current.startedAt;
}

class Publisher {
public:
    Publisher(SharedCurrentGame& current_game, SessionGenerationCell& session_generation,
              RequestCancelFlag& cancel_flag, HttpClient& http, const WaitClock& clock)
        : current_game_(current_game),
          session_generation_(session_generation),
          cancel_flag_(cancel_flag),
          http_(http),
          clock_(clock),
          deadline_(clock.now() + kPublisherHeartbeat) {}

    void run(PublisherReceiver& receiver, const ServiceStopFlag& stop_flag) {
        // The stop flag is tested on every turn: a Stop that met a full channel is lost.
        while (!stop_flag.raised.load()) {
            auto received = receiver.recv_until(deadline_);
            if (received) {
                if (std::holds_alternative<PublisherMessage::Stop>(received->kind)) break;
                if (std::holds_alternative<PublisherMessage::PublishNow>(received->kind)) {
                    deadline_ = clock_.now();
                } else {
                    set_session(std::get<PublisherMessage::SetSession>(received->kind));
                }
            } else if (received.error() == RecvEnd::Closed) {
                break;
            }
            if (clock_.now() >= deadline_) publish_step();
        }
        // With the cancel flag raised (the service stop) this sends nothing.
        if (session_) publish(*session_, std::nullopt);
    }

private:
    bool is_current(std::uint64_t generation) const { return generation == session_generation_.value.load(); }

    std::optional<std::uint32_t> publish(const PublicationSession& session, const std::optional<CurrentGame>& game) {
        return build_publication(session, game, cancel_flag_, http_);
    }

    void drop_session() {
        session_.reset();
        last_game_.reset();
    }

    void set_session(PublisherMessage::SetSession& message) {
        // A message whose generation is no longer the cell's was overtaken by a later change.
        if (is_current(message.generation)) {
            if (session_) publish(*session_, std::nullopt);
            drop_session();
            session_ = std::move(message.session);
            deadline_ = clock_.now();
            clear_first_ = session_.has_value();
        }
        message.reply.send(Json{{"ok", true}});
    }

    void publish_step() {
        const SteadyTime start = clock_.now();
        deadline_ = start + kPublisherHeartbeat;
        if (!session_) return;
        if (!is_current(session_->generation)) {
            publish(*session_, std::nullopt);
            session_.reset();
            return;
        }
        const auto current = copy_current_game(current_game_);
        if (clear_first_ || (last_game_ && current && is_another_run(*last_game_, *current))) {
            switch (outcome_of(publish(*session_, std::nullopt))) {
                case Outcome::Accepted: last_game_.reset(); break;
                case Outcome::Rejected: drop_session(); return;
                case Outcome::Failed: return;  // decided again from the same state next time
            }
        }
        if (current) last_game_ = current;
        switch (outcome_of(publish(*session_, current))) {
            case Outcome::Accepted: last_game_ = current; break;
            case Outcome::Rejected: drop_session(); break;
            case Outcome::Failed: break;  // the heartbeat repeats it
        }
        clear_first_ = false;
    }

    SharedCurrentGame& current_game_;
    SessionGenerationCell& session_generation_;
    RequestCancelFlag& cancel_flag_;
    HttpClient& http_;
    const WaitClock& clock_;

    std::optional<PublicationSession> session_;
    std::optional<CurrentGame> last_game_;  // of the last current-game publication under this session
    bool clear_first_ = false;
    SteadyTime deadline_;
};

}  // namespace

void run_game_activity_publisher(PublisherReceiver receiver, std::shared_ptr<SharedCurrentGame> current_game,
                                 std::shared_ptr<ServiceStopFlag> stop_flag,
                                 std::shared_ptr<SessionGenerationCell> session_generation,
                                 std::shared_ptr<RequestCancelFlag> cancel_flag, HttpClient& http,
                                 const WaitClock& clock) {
    Publisher publisher(*current_game, *session_generation, *cancel_flag, http, clock);
    publisher.run(receiver, *stop_flag);
}

}  // namespace quorvalen::game_activity
