#pragma once

#include <glib-object.h>

#include "base/unique_handle.hpp"

namespace razoriv {

// One reference of a GObject, dropped when it goes, so early returns cannot
// leak it. Made only by the three helpers below, which say at the call site
// what kind of reference the C call handed over.
template <typename T>
using GObjectPtr = UniqueHandle<T, g_object_unref>;

// Takes the reference a call returned to its caller (transfer full).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own to an object only lent to us (transfer none).
template <typename T>
GObjectPtr<T> retain(T* object) {
  if (object) g_object_ref(object);
  return GObjectPtr<T>(object);
}

// Takes a newly made object that starts floating (GInitiallyUnowned).
template <typename T>
GObjectPtr<T> sink(T* object) {
  if (object) g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

using GErrorPtr = UniqueHandle<GError, g_error_free>;
using GCharPtr = UniqueHandle<char, g_free>;
using GBytesPtr = UniqueHandle<GBytes, g_bytes_unref>;
using GVariantPtr = UniqueHandle<GVariant, g_variant_unref>;

// A GVariant from a builder or a g_variant_new_* call starts floating.
inline GVariantPtr sink(GVariant* value) { return GVariantPtr(value ? g_variant_ref_sink(value) : nullptr); }

}  // namespace razoriv
