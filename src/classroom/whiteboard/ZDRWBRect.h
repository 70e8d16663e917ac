#pragma once

// A rectangle of a whiteboard element in canvas units; {"x","y","w","h"} on the wire.
class ZDRWBRect
{
public:
    ZDRWBRect() = default;
    ZDRWBRect(double x, double y, double width, double height)
        : x(x), y(y), width(width), height(height)
    {
    }
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The canvas size of a size element; single precision as on the wire.
struct ZDRWBSize
{
    float width = 0;
    float height = 0;
};
