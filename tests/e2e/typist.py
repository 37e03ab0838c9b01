"""Typing as people and their machines do it, for the end-to-end tests and
the typing benchmark: when each key is pressed, by profile.

- careful: 250 to 400 ms from one key to the next;
- steady: about 150 ms (130 to 170);
- fast: 60 to 100 ms;
- rollover: 10 to 50 ms, the next key pressed before the last is let go;
- a key held down: pressed once, then repeated after 660 ms at 25, 30 or
  50 a second, as the X server's default and common settings repeat.

A schedule is a list of (key bytes, seconds from the start). `type_out`
sends one on a harness.PtySession at its times, reading the program's
output meanwhile so that it never waits for the terminal.
"""

import random
import time

# Seconds between two keys, lowest and highest.
PROFILES = {
    "careful": (0.250, 0.400),
    "steady": (0.130, 0.170),
    "fast": (0.060, 0.100),
    "rollover": (0.010, 0.050),
}
REPEAT_DELAY = 0.660
REPEAT_RATES = (25, 30, 50)


def schedule(keys, profile, seed=0, start=0.0):
    """The keys typed one after another with the profile's gaps, the first
    at `start`."""
    low, high = PROFILES[profile]
    rng = random.Random("%s/%s" % (profile, seed))
    out, at = [], start
    for i, key in enumerate(keys):
        if i:
            at += rng.uniform(low, high)
        out.append((key, at))
    return out


def held(key, rate, seconds, start=0.0):
    """A key held down for `seconds`: the press, and the repeats after
    REPEAT_DELAY at `rate` a second while it is held."""
    out, at = [(key, start)], start + REPEAT_DELAY
    while at <= start + seconds + 1e-9:
        out.append((key, at))
        at += 1.0 / rate
    return out


def stalled(keys_schedule, every, stall):
    """The schedule as a link delivers it that stalls for `stall` seconds
    every `every` seconds and then lets go of what it held in one piece:
    keys typed during a stall arrive together at its end."""
    out = []
    for key, at in keys_schedule:
        phase = at % every
        if phase < stall:
            at = at - phase + stall
        if out and abs(out[-1][1] - at) < 1e-9:
            out[-1] = (out[-1][0] + key, at)
        else:
            out.append((key, at))
    return out


def paced(text, gap, start=0.0):
    """Text sent a byte every `gap` seconds, as a tool types a paste out."""
    return [(text[i:i + 1], start + i * gap) for i in range(len(text))]


def type_out(session, keys_schedule):
    """Sends each key at its time from now on, reading the program's output
    in between; returns once the last is sent (or the program ended). A key
    this process sends late (a busy machine kept it from running) moves the
    rest of the schedule on with it, so that no two keys go out closer
    together than the schedule has them: lateness never makes keys a
    burst."""
    shift = 0.0
    begun = time.monotonic()
    previous = None
    for key, at in keys_schedule:
        while session.status is None:
            left = begun + shift + at - time.monotonic()
            if left <= 0:
                break
            session._pump(min(left, 0.002))
        if session.status is not None:
            return
        now = time.monotonic()
        if previous is not None and at > previous:
            shift = max(shift, now - begun - at)
        session.send(key)
        previous = at
