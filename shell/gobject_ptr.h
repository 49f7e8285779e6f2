#pragma once
// RAII owners for GLib's objects and values, so logic code never unrefs or
// frees by hand.

#include <glib-object.h>

#include <memory>
#include <utility>

// Declared the way JavaScriptCore declares it, so this header needs no
// JavaScriptCore include.
typedef struct _JSCValue JSCValue;

namespace shell {

// Holds one reference to a GObject. `adopt` takes over a reference the caller
// already owns (a floating one is sunk); `retain` adds one.
template <typename T> class GObjectPtr {
public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* object) {
        GObjectPtr ptr;
        if (object && g_object_is_floating(object))
            g_object_ref_sink(object);
        ptr.object_ = object;
        return ptr;
    }
    static GObjectPtr retain(T* object) {
        GObjectPtr ptr;
        ptr.object_ = object ? static_cast<T*>(g_object_ref(object)) : nullptr;
        return ptr;
    }
    GObjectPtr(const GObjectPtr& other) : GObjectPtr(retain(other.object_)) {}
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() {
        if (object_)
            g_object_unref(object_);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

template <typename T, void (*Free)(T*)> struct FreeWith {
    void operator()(T* p) const { Free(p); }
};

using GErrorPtr = std::unique_ptr<GError, FreeWith<GError, g_error_free>>;
using GCharPtr = std::unique_ptr<gchar, FreeWith<void, g_free>>;
using GUriPtr = std::unique_ptr<GUri, FreeWith<GUri, g_uri_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<GVariant, g_variant_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<GBytes, g_bytes_unref>>;

using JsValue = GObjectPtr<JSCValue>;

// A weak reference to a GObject, cleared when the object goes.
class WeakRef {
public:
    explicit WeakRef(gpointer object) { g_weak_ref_init(&ref_, object); }
    ~WeakRef() { g_weak_ref_clear(&ref_); }
    WeakRef(const WeakRef&) = delete;
    WeakRef& operator=(const WeakRef&) = delete;

    // A full reference while the object lives; null afterwards.
    gpointer get() { return g_weak_ref_get(&ref_); }

private:
    GWeakRef ref_;
};

// A new T that lives as long as `object` does: it is deleted with it.
template <typename T> T* attach_new(gpointer object, const char* key) {
    auto* value = new T();
    g_object_set_data_full(G_OBJECT(object), key, value,
                           [](gpointer data) { delete static_cast<T*>(data); });
    return value;
}

} // namespace shell
