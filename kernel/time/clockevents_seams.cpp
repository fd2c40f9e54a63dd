// Seam: the clock-event core and tick layer do not exist yet. A registered
// device is recorded as detached with its limits; no tick takes it over.
#include <vorex/clockchips.h>
#include <vorex/compiler.h>

__weak struct clock_event_device *global_clock_event;

__weak void clockevents_register_device(struct clock_event_device *dev)
{
	dev->state_use_accessors = CLOCK_EVT_STATE_DETACHED;
}

__weak void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
					    unsigned long max_delta)
{
	dev->min_delta_ticks = min_delta;
	dev->max_delta_ticks = max_delta;
	clockevents_register_device(dev);
}

__weak u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt)
{
	return evt->mult ? (static_cast<u64>(latch) << evt->shift) / evt->mult : 0;
}

__weak int clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	return 0;
}

__weak void clockevents_shutdown(struct clock_event_device *dev)
{
	if (dev->set_state_shutdown)
		dev->set_state_shutdown(dev);
	dev->state_use_accessors = CLOCK_EVT_STATE_SHUTDOWN;
}
