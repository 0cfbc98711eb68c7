/*
 * Turns a stored picture into 32-bit ARGB pixel rows. ReadPictureData reads a length-prefixed
 * class name and a 32-bit little-endian byte count, then passes the bytes to DecodeJpeg or to Qt's
 * BMP loader. DecodeJpeg drives libjpeg through DecodeInto, whose error handler jumps back instead
 * of ending the process. DecodeInto's Alloc callback sizes the bitmap once the header has given
 * width and height.
 */
#include "vcl/graphics.h"

#include <QImage>
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

namespace {

// libjpeg's default error handler ends the process; this one jumps back to the decoder.
struct JpegError {
    // Kept as the first member, so the error manager pointer libjpeg holds can be cast back to the
    // whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The message is formatted before the jump, so DecodeInto can copy it out to the caller.
void OnJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings print nothing but still count in num_warnings, which is checked after decoding.
void OnJpegMessage(j_common_ptr) {}

// Runs the libjpeg calls. No object with a destructor lives between setjmp and longjmp here.
bool DecodeInto(const std::uint8_t* data, std::size_t size, int& w, int& h,
                std::uint32_t* (*alloc)(void*, int, int), void* ctx, char* msg) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    err.mgr.output_message = OnJpegMessage;
    err.message[0] = '\0';
    // setjmp returns nonzero only when OnJpegError jumps back; the decoder is then destroyed and
    // false returned.
    if (setjmp(err.jump)) {
        std::strncpy(msg, err.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Asks for three samples per pixel, whatever the source colour space; the packing loop below
    // relies on this.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    w = static_cast<int>(cinfo.output_width);
    h = static_cast<int>(cinfo.output_height);
    std::uint32_t* out = alloc(ctx, w, h);
    // One scan line on the stack, three bytes for each of up to 4096 pixels; wider pictures are
    // refused before any line is read.
    JSAMPLE row[3 * 4096];
    if (w > 4096) {
        std::strcpy(msg, "JPEG picture too wide");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row};
        int y = static_cast<int>(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, rows, 1);
        // Packs the samples with full alpha, so (0x12, 0x34, 0x56) becomes 0xFF123456.
        for (int x = 0; x < w; ++x)
            out[y * w + x] = 0xFF000000u | (static_cast<std::uint32_t>(row[3 * x]) << 16) |
                             (static_cast<std::uint32_t>(row[3 * x + 1]) << 8) | row[3 * x + 2];
    }
    // A truncated picture decodes with warnings only; it is not a picture we accept.
    bool warned = err.mgr.num_warnings > 0;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (warned) {
        std::strcpy(msg, "JPEG data is corrupt or truncated");
        return false;
    }
    return true;
}

// Sizes the bitmap to w*h zeroed pixels and returns their storage for the decoder to fill.
std::uint32_t* Alloc(void* ctx, int w, int h) {
    auto* bmp = static_cast<TBitmapData*>(ctx);
    bmp->Width = w;
    bmp->Height = h;
    bmp->Pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    return bmp->Pixels.data();
}

}  // namespace

// Decodes into a local bitmap, so out changes only on success. Empty input never reaches libjpeg,
// and with no message it reports "empty JPEG data".
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, TBitmapData& out, String& error) {
    TBitmapData bmp;
    char msg[JMSG_LENGTH_MAX] = {0};
    int w = 0, h = 0;
    if (size == 0 || !DecodeInto(data, size, w, h, Alloc, &bmp, msg)) {
        error = msg[0] ? msg : "empty JPEG data";
        return false;
    }
    out = std::move(bmp);
    return true;
}

TBitmapData ReadPictureData(const std::vector<std::uint8_t>& data) {
    // Needs the name length byte, the name and four length bytes: a 10-character name needs at
    // least 15 bytes.
    if (data.empty() || data[0] + 1u + 4u > data.size()) throw Exception("Picture data too short");
    String cls(reinterpret_cast<const char*>(&data[1]), data[0]);
    std::size_t p = 1u + data[0];
    std::uint32_t len =
        data[p] | (data[p + 1] << 8) | (data[p + 2] << 16) | (static_cast<std::uint32_t>(data[p + 3]) << 24);
    p += 4;
    // Compared with the bytes that remain rather than with p + len, so a huge len cannot wrap
    // around.
    if (len > data.size() - p) throw Exception("Picture data truncated");
    const std::uint8_t* bytes = data.data() + p;
    TBitmapData out;
    if (cls == "TJPEGImage") {
        String err;
        if (!DecodeJpeg(bytes, len, out, err)) throw Exception("JPEG error: " + err);
    } else if (cls == "TBitmap") {
        QImage img;
        if (!img.loadFromData(bytes, static_cast<int>(len), "BMP"))
            throw Exception("Bitmap image is not valid");
        // ARGB32 rows match Pixels' layout, so each scan line copies straight in, four bytes per
        // pixel.
        img = img.convertToFormat(QImage::Format_ARGB32);
        out.Width = img.width();
        out.Height = img.height();
        out.Pixels.resize(static_cast<std::size_t>(out.Width) * static_cast<std::size_t>(out.Height));
        for (int y = 0; y < out.Height; ++y)
            std::memcpy(&out.Pixels[static_cast<std::size_t>(y * out.Width)], img.constScanLine(y),
                        static_cast<std::size_t>(out.Width) * 4);
    } else {
        throw Exception("Unknown picture file extension (" + cls + ")");
    }
    return out;
}
