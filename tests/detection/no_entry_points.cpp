// A library named Core.dll that lacks the capture entry points.
extern "C" int SomethingElse()
{
    return 0;
}
