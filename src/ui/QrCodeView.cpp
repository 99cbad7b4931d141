/*
 * Turns a text into a QR module grid once per change, and paints it black on white with a caption
 * underneath. setText re-encodes and caches the grid, and paint only scales the cached grid to
 * whole pixels.
 */
#include "ui/QrCodeView.h"

#include "ui/TolvaLookAndFeel.h"

#include <qrencode.h>

void QrCodeView::setText(const juce::String& newText, const juce::String& newCaption)
{
    // Unchanged text and caption skip both re-encoding and the repaint.
    if (newText == text && newCaption == caption)
        return;
    text = newText;
    caption = newCaption;
    modules.clear();
    // Empty text, or a failed encode (a null result), leaves modules empty. paint then draws
    // nothing, not even the caption.
    if (text.isNotEmpty())
    {
        // Version 0 lets libqrencode pick the smallest size that fits, and level M is its medium
        // error correction. The low bit of each data byte marks a dark module.
        if (QRcode* code = QRcode_encodeString8bit(text.toRawUTF8(), 0, QR_ECLEVEL_M))
        {
            const int size = code->width;
            modules.assign(static_cast<size_t>(size), std::vector<bool>(static_cast<size_t>(size), false));
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    modules[static_cast<size_t>(y)][static_cast<size_t>(x)] = (code->data[y * size + x] & 1) != 0;
            QRcode_free(code);
        }
    }
    repaint();
}

void QrCodeView::paint(juce::Graphics& g)
{
    const int captionHeight = 22;
    const int side = std::min(getWidth(), getHeight() - captionHeight);
    if (modules.empty() || side <= 0)
        return;
    // Whole pixels per module, with a quiet zone of four modules around the code.
    const int count = static_cast<int>(modules.size());
    // Example: a side of 200 and a 25-module code give 200/33 = 6 px per module, a 198 px square,
    // and centring across the width. If the view is too small, the unit stays at 1 and the code
    // spills past the view.
    const int unit = std::max(1, side / (count + 8));
    const int codeSide = unit * (count + 8);
    const int left = (getWidth() - codeSide) / 2;
    g.setColour(juce::Colours::white);
    g.fillRect(left, 0, codeSide, codeSide);
    g.setColour(juce::Colours::black);
    for (int y = 0; y < count; ++y)
        for (int x = 0; x < count; ++x)
            if (modules[static_cast<size_t>(y)][static_cast<size_t>(x)])
                g.fillRect(left + (x + 4) * unit, (y + 4) * unit, unit, unit);
    g.setColour(secondaryTextColour);
    g.setFont(getMediumFont(13.0f));
    // The caption takes the bottom 22 px, below the square.
    g.drawText(caption, 0, getHeight() - captionHeight + 2, getWidth(), captionHeight - 2,
               juce::Justification::centredTop, true);
}
