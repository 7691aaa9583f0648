/*
 * Turns PNG bytes into an Icon of tightly packed RGBA, four bytes per pixel, row by row from the
 * top. It first checks the eight-byte signature, then decodes with a gdk-pixbuf loader. Images
 * without alpha get 255 as the fourth byte. Every failure is an Error of kind "image".
 */
#include "webshell/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace webshell {

std::expected<Icon, Error> decode_png(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Input that is not a PNG is refused with a plain message before any decoder is created.
  if (png.size() < sizeof signature || !std::equal(std::begin(signature), std::end(signature), png.begin())) {
    return std::unexpected(Error{"image", "the image is not a png"});
  }
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (!loader) {
    Error e{"image", std::string("no png decoder: ") + (error ? error->message : "unknown reason")};
    if (error) g_error_free(error);
    return std::unexpected(e);
  }
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  // The loader is closed even when writing failed; then no error pointer is passed, so the write's
  // error is the one reported.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    Error e{"image", std::string("the png cannot be decoded: ") + (error ? error->message : "incomplete image")};
    if (error) g_error_free(error);
    g_object_unref(loader);
    return std::unexpected(e);
  }
  if (error) g_error_free(error);
  Icon icon;
  icon.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  icon.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  icon.rgba.reserve(std::size_t(icon.width) * icon.height * 4);
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    // Rows are reached by rowstride, which may exceed width times channels: with 3 channels and a
    // width of 5, a row holds 15 bytes, but the next row can start at 16.
    const guint8* row = pixels + std::size_t(y) * stride;
    for (std::uint32_t x = 0; x < icon.width; ++x) {
      const guint8* p = row + std::size_t(x) * channels;
      icon.rgba.insert(icon.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guint8{255}});
    }
  }
  // The pixbuf belongs to the loader, so it is released only after every pixel has been copied.
  g_object_unref(loader);
  return icon;
}

}  // namespace webshell
