#pragma once
// A fake D-Bus service for platform tests: one object with one interface, on a connection of its
// own to the session bus, answering through the functions it is given.

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace vq::testing {

struct FakeDBusObject {
  std::string bus_name;
  std::string object_path;
  std::string introspection_xml;  // a <node> with the one interface served
  std::function<void(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation)> on_call;
  std::function<GVariant*(const gchar* property)> on_get_property;  // may be empty
};

class FakeDBusService {
 public:
  enum class Serving {
    // On the calling thread's default main context, which the test pumps; the name is queued for,
    // so it is taken as soon as an earlier owner lets it go.
    kOnCallerContext,
    // On a thread and main context of its own, for code under test that calls synchronously; the
    // constructor returns once the bus has answered the request for the name.
    kOnOwnThread,
  };

  FakeDBusService(FakeDBusObject object, Serving serving);
  ~FakeDBusService();
  FakeDBusService(const FakeDBusService&) = delete;
  FakeDBusService& operator=(const FakeDBusService&) = delete;

  GDBusConnection* connection() const { return connection_; }
  // Emits `signal` of the served interface from the served object, with no arguments.
  void emit(const char* signal);

 private:
  void open();
  void close();
  void serve();

  FakeDBusObject object_;
  std::string interface_name_;
  GDBusConnection* connection_ = nullptr;
  guint object_id_ = 0;
  guint owner_id_ = 0;
  GMainContext* context_ = nullptr;  // kOnOwnThread only
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
};

}  // namespace vq::testing
