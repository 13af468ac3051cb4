/*
 * Puts one object on a private connection to the session bus and passes its method calls and
 * property reads to the functions in object_. In both modes open() connects and registers the
 * object before the name is requested, so a client that sees the name finds the object already
 * there. Calls are dispatched on the main context that is the thread default while open() runs:
 * the caller's, or the one serve() pushes. close() undoes the setup from the destructor or, with
 * an own thread, at the end of serve().
 */
#include "vq/testing/fake_dbus_service.h"

#include <utility>

namespace vq::testing {
namespace {

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  // `self` is the address of object_, given as user data at registration, so object_ must stay in
  // place while the object is registered.
  static_cast<FakeDBusObject*>(self)->on_call(method, params, invocation);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError**, gpointer self) {
  auto* object = static_cast<FakeDBusObject*>(self);
  return object->on_get_property ? object->on_get_property(property) : nullptr;
}

}  // namespace

FakeDBusService::FakeDBusService(FakeDBusObject object, Serving serving) : object_(std::move(object)) {
  if (serving == Serving::kOnCallerContext) {
    open();
    // A non-zero owner_id_ also tells close() that there is a name to give up.
    owner_id_ = g_bus_own_name_on_connection(connection_, object_.bus_name.c_str(),
                                             G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  context_ = g_main_context_new();
  // context_ must be set before the thread starts, as serve() reads it at once. Waiting for ready_
  // also means connection_ and interface_name_ are filled in before connection() or emit() can be
  // called.
  thread_ = std::thread([this] { serve(); });
  while (!ready_) std::this_thread::yield();
}

FakeDBusService::~FakeDBusService() {
  // Only kOnOwnThread starts thread_, so a joinable thread tells the two modes apart.
  if (!thread_.joinable()) {
    close();
    return;
  }
  // The flag goes first: serve() blocks inside an iteration and looks at stop_ only after it
  // returns. A wakeup that arrives between two iterations is not lost, as it makes the next one
  // return without blocking.
  stop_ = true;
  g_main_context_wakeup(context_);
  thread_.join();
  g_main_context_unref(context_);
}

void FakeDBusService::emit(const char* signal) {
  // The null destination makes this a broadcast to whoever subscribed.
  g_dbus_connection_emit_signal(connection_, nullptr, object_.object_path.c_str(), interface_name_.c_str(),
                                signal, nullptr, nullptr);
}

void FakeDBusService::open() {
  // A connection made from the address is not the process-wide shared one, so closing it leaves
  // other users of the bus alone. The message-bus flag makes it register with the bus and get a
  // unique name.
  connection_ = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object_.introspection_xml.c_str(), nullptr);
  // Copied, because the parsed node is released at the end of this function while emit() needs the
  // name later.
  interface_name_ = node->interfaces[0]->name;
  static const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {nullptr}};
  object_id_ = g_dbus_connection_register_object(connection_, object_.object_path.c_str(),
                                                 node->interfaces[0], &kVTable, &object_, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

void FakeDBusService::close() {
  // A call the bus delivered before the close may still wait in the main context; once the object
  // is unregistered it is refused there instead of reaching the service after its end.
  g_dbus_connection_unregister_object(connection_, object_id_);
  // Zero with kOnOwnThread, where the name was requested by a direct call; the bus drops it when
  // the connection closes.
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

void FakeDBusService::serve() {
  // Must come before open(): registration picks up the thread-default context, and only context_
  // is iterated below.
  g_main_context_push_thread_default(context_);
  open();
  // DBUS_NAME_FLAG_DO_NOT_QUEUE: the answer says the name is this service's, or not at all.
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", object_.bus_name.c_str(), 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  // Set even when the call failed or ran into its 5 second limit, so the constructor does not spin
  // for ever.
  ready_ = true;
  while (!stop_) g_main_context_iteration(context_, TRUE);
  close();
  g_main_context_pop_thread_default(context_);
}

}  // namespace vq::testing
