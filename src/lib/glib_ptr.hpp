/*
 * Deleters that let unique_ptr release each kind of GLib value by its matching call.
 */
#pragma once
// RAII owners for GLib/GObject values.
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace qv {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
// Takes over one reference and adds none, so the caller must own the reference it passes in.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace qv
