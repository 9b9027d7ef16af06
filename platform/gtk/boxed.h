#pragma once

// Handing C++ values to GLib as callback data. GLib owns a boxed value from then on and frees it
// through `destroy`, the destroy notify given with it, so no callback deletes by hand.

#include <glib.h>
#include <memory>

namespace cv::platform::gtk {

template <class T> struct Boxed {
    static gpointer give(T value) { return std::make_unique<T>(std::move(value)).release(); }
    static T& in(gpointer data) { return *static_cast<T*>(data); }
    static void destroy(gpointer data) { std::unique_ptr<T>{static_cast<T*>(data)}; }
};

} // namespace cv::platform::gtk
