// SPDX-License-Identifier: MIT
#ifndef WIDGET_H
#define WIDGET_H

// A public class as a library would ship it, built in variants that each make
// one kind of change to it.
class __attribute__((visibility("default"))) Widget
{
public:
    Widget();
    int size() const;
#ifndef REMOVE_FUNCTION
    void reset();
#endif
#ifdef ADD_FUNCTION
    void grow();
#endif

private:
    int m_size;
#ifdef ADD_MEMBER
    int m_extra;
#endif
};

#endif
