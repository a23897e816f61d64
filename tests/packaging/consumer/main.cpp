// A program outside the project, built against the installed library.
#include <YDebug.h>
#include <YException.h>

#include <cstdio>

int main()
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("consumer"), 3);
    if (YDebug::getDebugLevel(stream) != 3)
        return 1;
    try {
        throw YException("consumer ok");
    } catch (const YException &e) {
        std::puts(e.what());
    }
    return 0;
}
