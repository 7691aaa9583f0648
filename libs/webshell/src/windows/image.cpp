// PNG decoding on Windows through the Windows Imaging Component (the Linux build uses gdk-pixbuf):
// the image's first frame converted to straight (non-premultiplied) RGBA.
// clang-format off
#include "win_backend.h"  // windows.h first: the other system headers need it
// clang-format on

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <limits>

#include "webshell/image.h"

namespace webshell {
namespace {

// Releases a COM interface when it leaves scope.
template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  // Copying is removed so that each acquired reference is released exactly once, by the one holder
  // that owns it.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  // The creating call writes a new reference through this address. It is only used on empty
  // holders here, since a held pointer would be overwritten without being released.
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// The HRESULT goes through the same system text lookup as Win32 codes, so a decoder failure reads
// as a sentence followed by its hex code.
Error failed(std::string_view what, HRESULT hr) {
  return Error{"image", "the png cannot be decoded: " + std::string(what) + " (" +
                            win::system_message(static_cast<DWORD>(hr)) + ")"};
}

}  // namespace

std::expected<Icon, Error> decode_png(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Checking the eight-byte signature first rejects other formats before COM is started. WIC would
  // otherwise pick a decoder from the bytes themselves and decode any image type it knows.
  if (png.size() < sizeof signature || !std::equal(std::begin(signature), std::end(signature), png.begin())) {
    return std::unexpected(Error{"image", "the image is not a png"});
  }
  // The memory stream takes its length as a DWORD, so larger input could not be described to it.
  if (png.size() > std::numeric_limits<DWORD>::max()) return std::unexpected(Error{"image", "the png is too large"});
  // COM for this thread, as any apartment already chosen there; balanced below when this call began it.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // This guard is declared before every Com holder, so it is destroyed after them: all interfaces
  // are released before CoUninitialize runs. A failed init, such as a thread already in another
  // apartment mode, is not balanced.
  struct Uninit {
    bool owned;
    ~Uninit() {
      if (owned) CoUninitialize();
    }
  } uninit{SUCCEEDED(init)};

  Com<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.out()));
  if (FAILED(hr)) return std::unexpected(Error{"image", "no png decoder: " + win::system_message(static_cast<DWORD>(hr))});
  Com<IWICStream> stream;
  if (hr = factory->CreateStream(stream.out()); FAILED(hr)) return std::unexpected(failed("no stream", hr));
  // The stream reads the caller's bytes in place. This works because every COM object here is
  // released before the function returns.
  hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
  if (FAILED(hr)) return std::unexpected(failed("the bytes cannot be read", hr));
  Com<IWICBitmapDecoder> decoder;
  // No preferred vendor is given, so WIC chooses the decoder by content; on-demand metadata avoids
  // reading chunks that are never used.
  hr = factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
  if (FAILED(hr)) return std::unexpected(failed("not a readable image", hr));
  Com<IWICBitmapFrameDecode> frame;
  // Only frame 0 is decoded; further frames are ignored.
  if (hr = decoder->GetFrame(0, frame.out()); FAILED(hr)) return std::unexpected(failed("no image frame", hr));
  Com<IWICFormatConverter> converter;
  if (hr = factory->CreateFormatConverter(converter.out()); FAILED(hr)) {
    return std::unexpected(failed("no pixel converter", hr));
  }
  // The 32bppRGBA target gives straight alpha, unlike the premultiplied PRGBA format; palette and
  // dither arguments are unused for this conversion.
  hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                             WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) return std::unexpected(failed("the pixels cannot be converted", hr));
  UINT width = 0, height = 0;
  if (hr = converter->GetSize(&width, &height); FAILED(hr)) return std::unexpected(failed("no size", hr));
  // The product is taken in 64 bits so it cannot wrap. For example, 256×256 gives 262144 bytes.
  // Staying under the UINT maximum also keeps the width*4 stride within UINT.
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  if (width == 0 || height == 0 || bytes > std::numeric_limits<UINT>::max()) {
    return std::unexpected(Error{"image", "the png's size is out of range"});
  }
  Icon icon;
  icon.width = width;
  icon.height = height;
  icon.rgba.resize(static_cast<std::size_t>(bytes));
  // A null rectangle copies the whole image, in tightly packed rows of width*4 bytes.
  hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(bytes), icon.rgba.data());
  if (FAILED(hr)) return std::unexpected(failed("the pixels cannot be read", hr));
  return icon;
}

}  // namespace webshell
