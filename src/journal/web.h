// The page and its JSON API on loopback, behind the per-install key.
#pragma once

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace journal {

class Journal;
class Store;

class Web {
 public:
  Web(Journal& journal, Store& store, std::string secret);
  ~Web();
  // Binds 127.0.0.1:port (0: any free port); returns the port, or -1.
  int bind(int port);
  void listen();  // serves until stop()
  void stop();

 private:
  void routes();
  Journal& journal_;
  Store& store_;
  std::string secret_;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
};

// Constant-time comparison, so the key cannot be guessed byte by byte.
bool sameSecret(const std::string& a, const std::string& b);

}  // namespace journal
