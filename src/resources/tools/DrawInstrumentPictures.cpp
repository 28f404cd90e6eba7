// Draws the built-in instrument pictures (384 x 384 RGBA PNG) into a folder.
// Run it by hand after changing a drawing and commit the pictures it writes:
//   kovani_draw_instrument_pictures src/resources
// Every picture is drawn from paths and gradients only; nothing is traced.

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>
#include <iostream>

namespace
{
using juce::Colour;
using juce::ColourGradient;
using juce::Graphics;
using juce::Path;

constexpr int pictureSize = 384;
constexpr float pi = juce::MathConstants<float>::pi;

// The look of a shell: base colour, highlight and shadow, and the extras of
// the two special finishes.
struct Finish
{
    Colour base, light, dark;
    bool pearl = false;
    bool stripe = false;
};

const Finish wineRed{Colour(0xff8e1b22), Colour(0xffe0585c), Colour(0xff2e0508)};
const Finish silverPearl{Colour(0xffc5cad1), Colour(0xfff7f9fb), Colour(0xff6b7079), true, false};
const Finish kovaniFinish{Colour(0xff2c333f), Colour(0xff6d7a8e), Colour(0xff0d1016), false, true};
const Finish chromeShell{Colour(0xffa9b0b9), Colour(0xfff4f6f8), Colour(0xff4a5058)};

const Colour accentBlue(0xff3388ff);

// A horizontal gradient that makes a flat band look like the side of a cylinder.
ColourGradient cylinderGradient(const Finish& f, float left, float right, float y)
{
    ColourGradient g(f.dark, left, y, f.dark, right, y, false);
    g.addColour(0.12, f.base);
    g.addColour(0.30, f.light);
    g.addColour(0.42, f.base);
    g.addColour(0.78, f.base.darker(0.35f));
    return g;
}

ColourGradient chromeGradient(float left, float right, float y)
{
    return cylinderGradient(chromeShell, left, right, y);
}

// The region of a cylinder's side between the rims at y1 and y2 (centre lines
// of the rim ellipses), as seen from slightly above.
Path cylinderBand(float cx, float y1, float y2, float rx, float ry)
{
    Path p;
    p.startNewSubPath(cx - rx, y1);
    p.addCentredArc(cx, y1, rx, ry, 0.0f, 1.5f * pi, 0.5f * pi, false);
    p.lineTo(cx + rx, y2);
    p.addCentredArc(cx, y2, rx, ry, 0.0f, 0.5f * pi, 1.5f * pi, false);
    p.closeSubPath();
    return p;
}

void fillEllipse(Graphics& g, float cx, float cy, float rx, float ry)
{
    g.fillEllipse(cx - rx, cy - ry, 2 * rx, 2 * ry);
}

void floorShadow(Graphics& g, float cx, float cy, float rx, float ry)
{
    ColourGradient shadow(Colour(0x66000000), cx, cy, Colour(0x00000000), cx + rx, cy, true);
    g.setGradientFill(shadow);
    g.saveState();
    g.addTransform(juce::AffineTransform::scale(1.0f, ry / rx, cx, cy));
    fillEllipse(g, cx, cy, rx, rx);
    g.restoreState();
}

// Soft pale clouds clipped to the shell: the swirl of a pearl wrap.
void pearlSwirl(Graphics& g, const Path& shell, int seed)
{
    g.saveState();
    g.reduceClipRegion(shell);
    juce::Random random(seed);
    const auto area = shell.getBounds();
    for (int i = 0; i < 70; ++i)
    {
        const float x = area.getX() + random.nextFloat() * area.getWidth();
        const float y = area.getY() + random.nextFloat() * area.getHeight();
        const float r = 4.0f + random.nextFloat() * 14.0f;
        const auto tint = (i % 3 == 0) ? Colour(0xffdfe8ff) : (i % 3 == 1 ? Colour(0xffffffff) : Colour(0xff9aa2ad));
        g.setColour(tint.withAlpha(0.18f + random.nextFloat() * 0.22f));
        g.fillEllipse(x - r * 1.6f, y - r * 0.6f, r * 3.2f, r * 1.2f);
    }
    g.restoreState();
}

// A blue band with two thin light pinstripes round the middle of the shell.
void kovaniStripe(Graphics& g, float cx, float y1, float y2, float rx, float ry)
{
    const float mid = (y1 + y2) * 0.5f;
    const float half = (y2 - y1) * 0.16f;
    const auto band = cylinderBand(cx, mid - half, mid + half, rx, ry);
    g.setGradientFill(cylinderGradient({accentBlue, Colour(0xff8fc0ff), Colour(0xff0b2a5c)}, cx - rx, cx + rx, mid));
    g.fillPath(band);
    g.setColour(Colour(0xddeef3f8));
    for (const float y : {mid - half - 4.0f, mid + half + 4.0f})
    {
        Path line;
        line.addCentredArc(cx, y, rx, ry, 0.0f, 1.5f * pi, 0.5f * pi, true);
        g.strokePath(line, juce::PathStrokeType(1.6f));
    }
}

void paintFinish(Graphics& g, const Finish& f, const Path& shell, float cx, float y1, float y2, float rx, float ry,
                 int seed)
{
    g.setGradientFill(cylinderGradient(f, cx - rx, cx + rx, y1));
    g.fillPath(shell);
    if (f.pearl)
        pearlSwirl(g, shell, seed);
    if (f.stripe)
        kovaniStripe(g, cx, y1, y2, rx, ry);
}

// A chrome ring of the given thickness along the rim ellipse at y.
void chromeHoop(Graphics& g, float cx, float y, float rx, float ry, float thickness)
{
    g.setGradientFill(chromeGradient(cx - rx, cx + rx, y));
    g.fillPath(cylinderBand(cx, y - thickness * 0.5f, y + thickness * 0.5f, rx + 1.5f, ry + 0.5f));
}

// The batter head on top, with its hoop edge.
void topHead(Graphics& g, float cx, float cy, float rx, float ry, Colour headColour)
{
    ColourGradient head(headColour.brighter(0.15f), cx - rx * 0.3f, cy - ry * 0.6f, headColour.darker(0.35f), cx + rx,
                        cy + ry, true);
    g.setGradientFill(head);
    fillEllipse(g, cx, cy, rx, ry);
    g.setColour(Colour(0x33000000));
    g.drawEllipse(cx - rx * 0.9f, cy - ry * 0.9f, rx * 1.8f, ry * 1.8f, 2.0f);
    g.setColour(Colour(0xffeef1f4));
    g.drawEllipse(cx - rx, cy - ry, 2 * rx, 2 * ry, 3.0f);
    g.setColour(Colour(0xff5a616b));
    g.drawEllipse(cx - rx + 2.5f, cy - ry + 1.5f, 2 * rx - 5.0f, 2 * ry - 3.0f, 1.0f);
}

// Lugs spread evenly round the shell; only those on the front half are drawn,
// narrowed as they turn away.
void lugs(Graphics& g, float cx, float yTop, float yBottom, float rx, float ry, int count, float lugWidth,
          float lengthShare)
{
    for (int i = 0; i < count; ++i)
    {
        const float angle = (static_cast<float>(i) + 0.5f) / static_cast<float>(count) * 2.0f * pi - pi;
        const float depth = std::cos(angle);
        if (depth <= 0.05f)
            continue;
        const float x = cx + rx * std::sin(angle) * 0.985f;
        const float sag = ry * depth;
        const float w = lugWidth * (0.35f + 0.65f * depth);
        const float mid = (yTop + yBottom) * 0.5f + sag;
        const float length = (yBottom - yTop) * lengthShare;

        // Tension rods from the hoops to the lug.
        g.setColour(Colour(0xff8b929b));
        g.fillRect(x - 1.0f, yTop + sag, 2.0f, mid - length * 0.5f - yTop - sag + 2.0f);
        g.fillRect(x - 1.0f, mid + length * 0.5f - 2.0f, 2.0f, yBottom + sag - (mid + length * 0.5f) + 2.0f);

        g.setColour(Colour(0x55000000));
        g.fillRoundedRectangle(x - w * 0.5f + 1.5f, mid - length * 0.5f + 2.0f, w, length, w * 0.45f);
        g.setGradientFill(chromeGradient(x - w * 0.5f, x + w * 0.5f, mid));
        g.fillRoundedRectangle(x - w * 0.5f, mid - length * 0.5f, w, length, w * 0.45f);
    }
}

void chromeRod(Graphics& g, juce::Point<float> from, juce::Point<float> to, float thickness)
{
    const auto direction = (to - from);
    const auto length = direction.getDistanceFromOrigin();
    if (length <= 0.0f)
        return;
    const juce::Point<float> normal(-direction.y / length, direction.x / length);
    Path rod;
    rod.startNewSubPath(from + normal * (thickness * 0.5f));
    rod.lineTo(to + normal * (thickness * 0.5f));
    rod.lineTo(to - normal * (thickness * 0.5f));
    rod.lineTo(from - normal * (thickness * 0.5f));
    rod.closeSubPath();
    const auto a = from + normal * (thickness * 0.5f);
    const auto b = from - normal * (thickness * 0.5f);
    ColourGradient shine(Colour(0xff4a5058), a.x, a.y, Colour(0xff3b4048), b.x, b.y, false);
    shine.addColour(0.35, Colour(0xfff0f3f6));
    shine.addColour(0.6, Colour(0xff9aa1aa));
    g.setGradientFill(shine);
    g.fillPath(rod);
}

void rubberFoot(Graphics& g, juce::Point<float> at)
{
    g.setColour(Colour(0xff1b1d21));
    g.fillEllipse(at.x - 7.0f, at.y - 4.0f, 14.0f, 8.0f);
}

// A stand: a tripod below a vertical pole from top to the collar.
void tripodStand(Graphics& g, float cx, float top, float collar, float floorY, float spread)
{
    floorShadow(g, cx, floorY + 2.0f, spread * 1.25f, 16.0f);
    const juce::Point<float> hub(cx, collar);
    const juce::Point<float> feet[] = {
        {cx - spread, floorY - 4.0f}, {cx + spread, floorY - 4.0f}, {cx + 6.0f, floorY + 9.0f}};
    chromeRod(g, hub, feet[0], 5.0f);
    chromeRod(g, hub, feet[1], 5.0f);
    chromeRod(g, hub, feet[2], 5.0f);
    for (const auto& f : feet)
        rubberFoot(g, f);
    chromeRod(g, {cx, top}, {cx, collar + 6.0f}, 8.0f);
    g.setColour(Colour(0xff22252a));
    g.fillRoundedRectangle(cx - 7.0f, collar - 8.0f, 14.0f, 14.0f, 3.0f);
}

// An upright drum seen from slightly above: shell, lugs, hoops and top head.
struct Drum
{
    float cx, top, rx, depth, tilt;
    Finish finish;
    int lugCount;
    float lugWidth, lugLength;
    int seed;
};

void drawDrum(Graphics& g, const Drum& d)
{
    const float ry = d.rx * d.tilt;
    const float bottom = d.top + d.depth;
    const auto shell = cylinderBand(d.cx, d.top, bottom, d.rx, ry);
    paintFinish(g, d.finish, shell, d.cx, d.top, bottom, d.rx, ry, d.seed);
    lugs(g, d.cx, d.top + 6.0f, bottom - 6.0f, d.rx, ry, d.lugCount, d.lugWidth, d.lugLength);
    chromeHoop(g, d.cx, bottom - 3.0f, d.rx, ry, 7.0f);
    chromeHoop(g, d.cx, d.top + 3.0f, d.rx, ry, 7.0f);
    topHead(g, d.cx, d.top, d.rx, ry, Colour(0xffece8df));
}

// Snare: shallow chrome shell, many tube lugs, a throw-off lever, on a stand
// with a basket.
void drawSnare(Graphics& g)
{
    const float cx = 192.0f, top = 150.0f, rx = 138.0f;
    tripodStand(g, cx, top + 60.0f, 300.0f, 352.0f, 95.0f);
    // Basket arms under the drum.
    for (const float dx : {-80.0f, 80.0f})
        chromeRod(g, {cx, top + 92.0f}, {cx + dx, top + 62.0f}, 5.0f);
    drawDrum(g, {cx, top, rx, 58.0f, 0.36f, chromeShell, 10, 9.0f, 0.9f, 1});
    // Throw-off lever on the right front of the shell.
    const float lx = cx + rx * 0.62f, ly = top + 29.0f + rx * 0.36f * 0.78f;
    g.setColour(Colour(0xff1d2025));
    g.fillRoundedRectangle(lx - 10.0f, ly - 14.0f, 20.0f, 30.0f, 4.0f);
    chromeRod(g, {lx, ly - 8.0f}, {lx + 20.0f, ly - 24.0f}, 5.0f);
    // Snare wires peeking out below the bottom hoop.
    g.setColour(Colour(0xffcfd4da));
    for (int i = -5; i <= 5; ++i)
    {
        const float x = cx + static_cast<float>(i) * 9.0f;
        g.drawLine(x, top + 58.0f + rx * 0.36f + 3.0f, x, top + 58.0f + rx * 0.36f + 11.0f, 1.2f);
    }
}

// Rack tom: medium wood shell tilted towards the player, on a mounting arm.
void drawRackTom(Graphics& g, const Finish& finish, int seed)
{
    floorShadow(g, 192.0f, 352.0f, 120.0f, 14.0f);
    // Mount arm: from below the frame up into the bracket on the shell.
    chromeRod(g, {120.0f, 384.0f}, {150.0f, 300.0f}, 9.0f);
    chromeRod(g, {150.0f, 300.0f}, {172.0f, 262.0f}, 9.0f);
    g.setColour(Colour(0xff22252a));
    g.fillEllipse(138.0f, 288.0f, 24.0f, 24.0f);

    g.saveState();
    g.addTransform(juce::AffineTransform::rotation(-0.16f, 192.0f, 190.0f));
    drawDrum(g, {192.0f, 104.0f, 116.0f, 128.0f, 0.4f, finish, 6, 12.0f, 0.32f, seed});
    // Mounting bracket on the shell.
    g.setColour(Colour(0xff2a2d33));
    g.fillRoundedRectangle(160.0f, 222.0f, 26.0f, 34.0f, 5.0f);
    g.setGradientFill(chromeGradient(160.0f, 186.0f, 230.0f));
    g.fillRoundedRectangle(163.0f, 225.0f, 20.0f, 28.0f, 4.0f);
    g.restoreState();
}

// Floor tom: big deep shell standing on three legs.
void drawFloorTom(Graphics& g, const Finish& finish, int seed)
{
    const float cx = 192.0f, top = 78.0f, rx = 140.0f, depth = 190.0f;
    floorShadow(g, cx, 356.0f, 170.0f, 18.0f);
    // Legs from brackets on the shell down to the floor, behind and in front.
    const juce::Point<float> backLegTop(cx + 20.0f, top + 70.0f), backLegFoot(cx + 30.0f, 340.0f);
    chromeRod(g, backLegTop, backLegFoot, 6.0f);
    rubberFoot(g, backLegFoot);
    drawDrum(g, {cx, top, rx, depth, 0.34f, finish, 8, 13.0f, 0.3f, seed});
    const juce::Point<float> legTops[] = {{cx - rx * 0.8f, top + 84.0f}, {cx + rx * 0.8f, top + 84.0f}};
    const juce::Point<float> legFeet[] = {{cx - rx * 1.05f, 350.0f}, {cx + rx * 1.05f, 350.0f}};
    for (int i = 0; i < 2; ++i)
    {
        g.setColour(Colour(0xff22252a));
        g.fillRoundedRectangle(legTops[i].x - 9.0f, legTops[i].y - 12.0f, 18.0f, 24.0f, 4.0f);
        chromeRod(g, legTops[i], legFeet[i], 7.0f);
        rubberFoot(g, legFeet[i]);
    }
}

// Bass drum lying on its side: the front head faces the viewer, the shell runs
// back to the right; wooden hoops carry the finish.
void drawKick(Graphics& g, const Finish& finish, int seed)
{
    const float hx = 168.0f, hy = 186.0f, r = 142.0f, hrx = r * 0.93f;
    const float depth = 70.0f;
    floorShadow(g, hx + 30.0f, hy + r + 8.0f, r + 40.0f, 16.0f);

    // Spurs on both sides.
    chromeRod(g, {hx - r * 0.75f, hy + r * 0.35f}, {hx - r * 1.12f, hy + r + 12.0f}, 7.0f);
    rubberFoot(g, {hx - r * 1.12f, hy + r + 12.0f});

    // Shell: the band between the front and the back rim, seen from the side.
    Path shell;
    shell.startNewSubPath(hx, hy - r);
    shell.lineTo(hx + depth, hy - r);
    shell.addCentredArc(hx + depth, hy, hrx, r, 0.0f, 0.0f, pi, false);
    shell.lineTo(hx, hy + r);
    shell.closeSubPath();
    ColourGradient side(finish.dark, hx, hy - r, finish.dark, hx, hy + r, false);
    side.addColour(0.15, finish.base);
    side.addColour(0.32, finish.light);
    side.addColour(0.5, finish.base);
    side.addColour(0.85, finish.base.darker(0.4f));
    g.setGradientFill(side);
    g.fillPath(shell);
    if (finish.pearl)
        pearlSwirl(g, shell, seed);
    if (finish.stripe)
    {
        g.saveState();
        g.reduceClipRegion(shell);
        Path band;
        band.addCentredArc(hx + depth, hy, hrx, r, 0.0f, 0.0f, pi, true);
        g.setColour(accentBlue);
        g.strokePath(band, juce::PathStrokeType(26.0f), juce::AffineTransform::translation(-depth * 0.5f, 0.0f));
        g.restoreState();
    }
    // Claw hooks along the back edge of the front hoop.
    for (int i = 0; i < 7; ++i)
    {
        const float angle = pi * (0.08f + 0.84f * static_cast<float>(i) / 6.0f);
        const float x = hx + hrx * std::sin(angle) + 14.0f;
        const float y = hy - r * std::cos(angle);
        g.setGradientFill(chromeGradient(x, x + 30.0f, y));
        g.fillRoundedRectangle(x, y - 4.0f, 30.0f, 8.0f, 3.0f);
    }

    // Wooden front hoop in the finish, with a chrome inlay edge.
    g.setGradientFill(cylinderGradient(finish, hx - hrx, hx + hrx, hy));
    fillEllipse(g, hx, hy, hrx, r);
    if (finish.pearl)
    {
        Path hoop;
        hoop.addEllipse(hx - hrx, hy - r, 2 * hrx, 2 * r);
        pearlSwirl(g, hoop, seed + 7);
    }
    g.setColour(Colour(0xffdfe3e8));
    g.drawEllipse(hx - hrx + 14.0f, hy - r + 14.0f, 2 * hrx - 28.0f, 2 * r - 28.0f, 2.0f);

    // Resonant head: dark, with a port hole.
    const float headRx = hrx - 16.0f, headRy = r - 16.0f;
    ColourGradient head(Colour(0xff3a3e46), hx - headRx * 0.4f, hy - headRy * 0.5f, Colour(0xff101114), hx + headRx,
                        hy + headRy, true);
    g.setGradientFill(head);
    fillEllipse(g, hx, hy, headRx, headRy);
    if (finish.stripe)
    {
        // The maker's emblem: two blue rings.
        g.setColour(accentBlue);
        g.drawEllipse(hx - 52.0f, hy - 56.0f, 104.0f, 112.0f, 9.0f);
        g.drawEllipse(hx - 30.0f, hy - 33.0f, 60.0f, 66.0f, 5.0f);
    }
    else if (finish.pearl)
    {
        g.setColour(Colour(0xffe9edf2));
        g.drawEllipse(hx - 56.0f, hy - 60.0f, 112.0f, 120.0f, 3.0f);
    }
    g.setColour(Colour(0xff050506));
    g.fillEllipse(hx + 32.0f, hy + 34.0f, 40.0f, 42.0f);
    g.setColour(Colour(0xffb7bdc5));
    g.drawEllipse(hx + 32.0f, hy + 34.0f, 40.0f, 42.0f, 2.5f);

    // Spur on the near side, from the shell out to the floor.
    const juce::Point<float> spurTop(hx + hrx * 0.62f + depth, hy + r * 0.62f);
    const juce::Point<float> spurFoot(hx + hrx + depth + 26.0f, hy + r + 14.0f);
    g.setColour(Colour(0xff22252a));
    g.fillRoundedRectangle(spurTop.x - 9.0f, spurTop.y - 10.0f, 18.0f, 20.0f, 4.0f);
    chromeRod(g, spurTop, spurFoot, 7.0f);
    rubberFoot(g, spurFoot);
}

struct CymbalLook
{
    float radius, tilt, rotation, bellShare;
    Colour base, light, dark;
    int latheRings;
    bool hammered;
};

// A cymbal at (cx, cy): drawn as a circle seen from above, then squashed and
// turned to the viewing angle.
void drawCymbal(Graphics& g, float cx, float cy, const CymbalLook& c)
{
    g.saveState();
    g.addTransform(juce::AffineTransform::scale(1.0f, c.tilt, cx, cy).rotated(c.rotation, cx, cy));

    // Edge thickness seen under the rim.
    g.setColour(c.dark.darker(0.4f));
    g.fillEllipse(cx - c.radius, cy - c.radius + 6.0f, 2 * c.radius, 2 * c.radius);

    ColourGradient face(c.light, cx, cy, c.dark, cx + c.radius, cy, true);
    face.addColour(0.35, c.base);
    face.addColour(0.75, c.base.darker(0.15f));
    g.setGradientFill(face);
    g.fillEllipse(cx - c.radius, cy - c.radius, 2 * c.radius, 2 * c.radius);

    for (int i = 1; i <= c.latheRings; ++i)
    {
        const float r = c.radius * (c.bellShare + (1.0f - c.bellShare) * static_cast<float>(i) / (c.latheRings + 1));
        g.setColour((i % 2 == 0 ? Colour(0x30000000) : Colour(0x26ffffff)));
        g.drawEllipse(cx - r, cy - r, 2 * r, 2 * r, 1.3f);
    }
    if (c.hammered)
    {
        juce::Random random(11);
        for (int i = 0; i < 90; ++i)
        {
            const float angle = random.nextFloat() * 2.0f * pi;
            const float r = c.radius * (c.bellShare + 0.08f + random.nextFloat() * (0.85f - c.bellShare));
            g.setColour(Colour(0x40000000));
            g.fillEllipse(cx + r * std::sin(angle) - 3.0f, cy - r * std::cos(angle) - 2.0f, 6.0f, 4.0f);
        }
    }
    // Two opposite glints.
    for (const float angle : {-0.7f, 0.7f + pi})
    {
        Path glint;
        glint.addPieSegment(cx - c.radius, cy - c.radius, 2 * c.radius, 2 * c.radius, angle - 0.22f, angle + 0.22f,
                            c.bellShare);
        g.setColour(Colour(0x3dffffff));
        g.fillPath(glint);
    }
    g.setColour(c.dark.darker(0.5f));
    g.drawEllipse(cx - c.radius, cy - c.radius, 2 * c.radius, 2 * c.radius, 1.5f);

    // The bell, lit from the upper left.
    const float bell = c.radius * c.bellShare;
    ColourGradient dome(c.light.brighter(0.2f), cx - bell * 0.4f, cy - bell * 0.4f, c.dark, cx + bell, cy + bell, true);
    g.setGradientFill(dome);
    g.fillEllipse(cx - bell, cy - bell, 2 * bell, 2 * bell);
    g.setColour(c.dark.withAlpha(0.6f));
    g.drawEllipse(cx - bell, cy - bell, 2 * bell, 2 * bell, 1.5f);
    g.restoreState();

    // Felt and wing nut on top of the rod.
    g.setColour(Colour(0xff2a2c31));
    g.fillRoundedRectangle(cx - 5.0f, cy - 22.0f, 10.0f, 18.0f, 3.0f);
    g.setColour(Colour(0xff8b2f2f));
    g.fillRoundedRectangle(cx - 8.0f, cy - 8.0f, 16.0f, 6.0f, 2.0f);
}

const Colour bronze(0xffc9953d), bronzeLight(0xfff3d68e), bronzeDark(0xff6e4a17);

// Hi-hat: two small cymbals closed over each other on a stand with a pedal.
void drawHiHat(Graphics& g)
{
    const float cx = 192.0f;
    tripodStand(g, cx, 120.0f, 300.0f, 350.0f, 100.0f);
    // Pedal footboard in front.
    Path pedal;
    pedal.startNewSubPath(cx - 22.0f, 318.0f);
    pedal.lineTo(cx + 22.0f, 318.0f);
    pedal.lineTo(cx + 30.0f, 372.0f);
    pedal.lineTo(cx - 30.0f, 372.0f);
    pedal.closeSubPath();
    g.setColour(Colour(0xff2b2f36));
    g.fillPath(pedal);
    g.setColour(Colour(0xff7d848e));
    g.strokePath(pedal, juce::PathStrokeType(2.0f));
    // Pull rod above the cymbals.
    chromeRod(g, {cx, 52.0f}, {cx, 130.0f}, 5.0f);

    const CymbalLook look{140.0f, 0.22f, 0.0f, 0.2f, bronze, bronzeLight, bronzeDark, 14, false};
    drawCymbal(g, cx, 150.0f, look);
    // The top cymbal sits just above the bottom one; a clutch holds it.
    drawCymbal(g, cx, 128.0f, look);
    g.setColour(Colour(0xff25282d));
    g.fillRoundedRectangle(cx - 10.0f, 84.0f, 20.0f, 24.0f, 4.0f);
}

// Ride: the largest cymbal, nearly flat, dark and hammered, with a big bell.
void drawRide(Graphics& g)
{
    const float cx = 192.0f;
    tripodStand(g, cx, 150.0f, 300.0f, 350.0f, 100.0f);
    drawCymbal(g, cx, 150.0f,
               {176.0f, 0.3f, -0.06f, 0.3f, Colour(0xffa8782f), Colour(0xffdcb86c), Colour(0xff4e3410), 22, true});
}

// Crash: a thinner, brighter cymbal, steeply tilted, with a small bell.
void drawCrash(Graphics& g)
{
    const float cx = 192.0f;
    tripodStand(g, cx, 160.0f, 300.0f, 350.0f, 95.0f);
    drawCymbal(g, cx, 150.0f,
               {150.0f, 0.55f, -0.42f, 0.14f, Colour(0xffe3b24a), Colour(0xfffff0b8), Colour(0xff8a5d14), 9, false});
}

bool writePicture(const juce::File& folder, const juce::String& fileName, const std::function<void(Graphics&)>& draw)
{
    juce::Image image(juce::Image::ARGB, pictureSize, pictureSize, true);
    {
        Graphics g(image);
        draw(g);
    }
    const auto file = folder.getChildFile(fileName);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(image, out))
    {
        std::cerr << "Cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << file.getFullPathName() << "\n";
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kovani_draw_instrument_pictures <folder>\n";
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory())
    {
        std::cerr << "Cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const std::pair<const char*, std::function<void(Graphics&)>> pictures[] = {
        {"snare.png", drawSnare},
        {"kick.png", [](Graphics& g) { drawKick(g, wineRed, 1); }},
        {"hihat.png", drawHiHat},
        {"rack-tom.png", [](Graphics& g) { drawRackTom(g, wineRed, 2); }},
        {"floor-tom.png", [](Graphics& g) { drawFloorTom(g, wineRed, 3); }},
        {"ride.png", drawRide},
        {"crash.png", drawCrash},
        {"kick-silver-pearl.png", [](Graphics& g) { drawKick(g, silverPearl, 4); }},
        {"kick-kovani.png", [](Graphics& g) { drawKick(g, kovaniFinish, 5); }},
        {"rack-tom-silver-pearl.png", [](Graphics& g) { drawRackTom(g, silverPearl, 6); }},
        {"rack-tom-kovani.png", [](Graphics& g) { drawRackTom(g, kovaniFinish, 7); }},
        {"floor-tom-silver-pearl.png", [](Graphics& g) { drawFloorTom(g, silverPearl, 8); }},
        {"floor-tom-kovani.png", [](Graphics& g) { drawFloorTom(g, kovaniFinish, 9); }},
    };

    bool ok = true;
    for (const auto& [name, draw] : pictures)
        ok = writePicture(folder, name, draw) && ok;
    return ok ? 0 : 1;
}
