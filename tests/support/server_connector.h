// A connector that reaches servers, for one test or fixture: the program's real connector, with
// the trusted roots it gathers kept in a temporary folder of its own that goes with it. Any thread
// may open sessions through it; it lives as long as its last owner.
#pragma once

#include <memory>

#include "database/connector.h"
#include "env/env.h"
#include "env/temp_folder.h"

namespace kv::test {

inline std::shared_ptr<database::Connector> server_connector() {
  struct Owned {
    env::TempFolder temp{env::Env::posix(), env::temp_folder_base(env::Env::posix())};
    database::RealConnector connector{env::Env::posix(), temp};
  };
  auto owned = std::make_shared<Owned>();
  return {owned, &owned->connector};
}

// A connector that opens every session through `inner` with `bounds` for a silent network instead
// of the program's (connector.h): short ones, for tests that wait for them to run out.
inline std::shared_ptr<database::Connector> connector_with(std::shared_ptr<database::Connector> inner,
                                                           database::DeadPeerBounds bounds) {
  class Bounded final : public database::Connector {
   public:
    Bounded(std::shared_ptr<database::Connector> inner, database::DeadPeerBounds bounds)
        : inner_(std::move(inner)), bounds_(bounds) {}
    std::expected<std::unique_ptr<database::Session>, database::ConnectError> open(
        const records::DatabaseConfig& config, const database::ConnectOptions& options) override {
      database::ConnectOptions bounded = options;
      bounded.dead_peer = bounds_;
      return inner_->open(config, bounded);
    }

   private:
    std::shared_ptr<database::Connector> inner_;
    database::DeadPeerBounds bounds_;
  };
  return std::make_shared<Bounded>(std::move(inner), bounds);
}

}  // namespace kv::test
