#pragma once

// A reference to a GObject that an object of the shell keeps beyond one scope (a member); it is
// dropped with its owner. Locals use g_autoptr instead.

#include <glib-object.h>
#include <memory>

namespace cv::platform::gtk {

struct DropReference {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T> using Owned = std::unique_ptr<T, DropReference>;

// Takes a reference of the owner's own: sinks a new widget's floating one, or adds one to an
// object that something else (GTK's list of windows, say) already holds.
template <class T> Owned<T> own(T* object) {
    return Owned<T>(static_cast<T*>(g_object_ref_sink(object)));
}

} // namespace cv::platform::gtk
