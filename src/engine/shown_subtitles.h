// Text events of one sub-picture stream that may overlap in time (a script's
// dialogue beside a sign, two lines that start together). A DVD stream shows
// one unit at a time, so a unit starts at every event's start and end and
// holds every event shown from then on.
#pragma once

#include <QRect>
#include <cstdint>
#include <functional>
#include <vector>

#include "text/sub_picture.h"

namespace kf {

class TShownSubtitles {
public:
    // A unit to write: the pictures of every event shown from startUs on,
    // until endUs (the next start or end known when it is written; a unit
    // written later at an event's start takes over from it). A unit too
    // short to show is handed on too: the writer refuses it and counts it.
    using Writer = std::function<void(SubPicture unit, int64_t startUs, int64_t endUs)>;

    // An event read after a unit at or past its start was written begins
    // this much (µs) after that unit, which it then takes over from.
    static constexpr int64_t kLateStart = 1000;

    // The frame the pictures are placed on: an event that would cover one
    // already shown moves away from its edge (up in the lower half of the
    // frame, down in the upper), as script renderers resolve collisions.
    explicit TShownSubtitles(QSize frame = QSize(720, 576)) : m_frame(frame) {}

    // One event, its picture placed on the frame, from startUs to endUs.
    void Add(int64_t startUs, int64_t endUs, SubPicture picture);
    // Every event starting before settledUs has been added: the units
    // starting before then are written.
    void Settle(int64_t settledUs, const Writer& write);
    // No more events: every unit left is written.
    void Finish(const Writer& write) { Settle(INT64_MAX, write); }
    bool Empty() const { return m_events.empty(); }

private:
    struct Event {
        int64_t start = 0;
        int64_t end = 0;
        SubPicture picture;
        QRect box;
    };
    // Moves the event's rectangles off those of the events shown with it.
    void Place(Event& e) const;
    // The next start or end after t among the events held; INT64_MAX: none.
    int64_t NextBoundary(int64_t t) const;

    QSize m_frame;
    std::vector<Event> m_events;   // not yet ended, in the order added
    int64_t m_written = INT64_MIN; // start of the last unit written
};

}  // namespace kf
