// Colours, fonts and pictures of the VCL stand-in.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "vcl/classes.h"

using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor clDefault = 0x20000000;

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFont {
    String Name = "Tahoma";
    int Height = -11;  // negative: character height in pixels
    int Style = 0;     // TFontStyle bits
    TColor Color = clWindowText;
};

// A decoded picture: 32-bit ARGB pixels, row by row.
struct TBitmapData {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
    bool Empty() const { return Width == 0 || Height == 0; }
};

// Decodes a JPEG held in memory with libjpeg. Never exits the process: a corrupt or truncated
// picture gives false and a message.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, TBitmapData& out, String& error);

// TPicture's stored form: a short string naming the graphic class ("TJPEGImage" or "TBitmap"),
// then the graphic's own bytes (a 32-bit length, then a JPEG or BMP file). Raises Exception on a
// picture it cannot read.
TBitmapData ReadPictureData(const std::vector<std::uint8_t>& data);
