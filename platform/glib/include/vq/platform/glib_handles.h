#pragma once
// Owners of GLib and GObject handles: one deleter and one std::unique_ptr alias per handle type,
// each calling the type's own release function (a null handle is never released). Only for the
// platform implementations' src/: no interface header hands these types out. Header only; a handle
// is used on the thread its library allows.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace vq::platform {

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GKeyFileDeleter {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct GHashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A list of strings GLib allocated, each freed with the list.
struct GStringListDeleter {
  void operator()(GList* list) const { g_list_free_full(list, g_free); }
};
// A list holding one reference to each of its GObjects, as searches and enumerations hand it over.
struct GObjectListDeleter {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// A string GLib allocated (g_strdup, g_filename_to_uri, g_key_file_to_data...).
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileDeleter>;
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableDeleter>;
// Owns one reference to a variant that is not floating (a call's reply, a value taken out of one).
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using GStringListPtr = std::unique_ptr<GList, GStringListDeleter>;
// Owns one reference: adopt a new object as it is, take another holder's with g_object_ref first.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
using GObjectListPtr = std::unique_ptr<GList, GObjectListDeleter>;

}  // namespace vq::platform
