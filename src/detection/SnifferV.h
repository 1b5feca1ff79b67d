#pragma once

// Stand-in for the packet-capture control. Capture runs through Core.dll
// only, so this control is never started; it keeps the two values the main
// window sets and reads.
class SnifferV
{
public:
    SnifferV()
    {
        if (TimeOut == 0)
            TimeOut = 2000;
    }

    int TimeOut = 0;
    int AdapterCount = 0;
};
