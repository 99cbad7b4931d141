#pragma once

// The typefaces compiled into the program (generated from the system's Noto Sans files).
namespace BinaryData
{
extern const char NotoSansRegular_ttf[];
extern const int NotoSansRegular_ttfSize;
extern const char NotoSansMedium_ttf[];
extern const int NotoSansMedium_ttfSize;
extern const char NotoSansSemiBold_ttf[];
extern const int NotoSansSemiBold_ttfSize;
} // namespace BinaryData
