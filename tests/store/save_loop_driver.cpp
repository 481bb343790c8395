// Saves servers in an endless loop into the catalogue of the folder it is given, so that a test
// can kill it at any moment. Prints "ready" once the first save is on disk. A catalogue that no
// longer loads ends it with status 2.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "store/catalogue_files.hpp"
#include "store/server_store.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 1;
  }
  std::filesystem::path dir = argv[1];
  auto servers = qv::load_servers_file(dir / "servers.json");
  if (!servers) {
    std::fprintf(stderr, "catalogue does not load: %s\n", servers.error().display().c_str());
    return 2;
  }
  qv::ServerStore store(dir, std::move(*servers), {});
  // Long texts make each file large enough that a torn write would show.
  const std::string padding(300, 'x');
  for (unsigned long i = 0;; ++i) {
    qv::ServerInput in;
    in.id = "server-" + std::to_string(i % 40);
    in.name = "name " + std::to_string(i) + " " + padding;
    in.host = "host-" + std::to_string(i) + ".example";
    in.port = static_cast<uint16_t>(i);
    in.username = "user";
    in.auth_method = qv::AuthMethod::Agent;
    in.group = "group " + padding;
    auto saved = store.upsert_server(in);
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().display().c_str());
      return 3;
    }
    if (i % 7 == 0) (void)store.reorder_servers({"server-" + std::to_string(i % 13)});
    if (i == 0) {
      (void)!::write(STDOUT_FILENO, "ready\n", 6);
    }
  }
}
