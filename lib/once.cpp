/*
 * Once-per-call-site execution. Every call site shares one spin lock (the
 * atomic form) or one sleeping lock; the first caller runs the body and sets
 * the site's done flag, and a work item later switches the site's static
 * branch off, since disabling a branch may sleep.
 */
#include <vorex/bug.h>
#include <vorex/container_of.h>
#include <vorex/gfp.h>
#include <vorex/once.h>
#include <vorex/slab.h>
#include <vorex/spinlock.h>

/*
 * Work-item seam: there are no work queues yet, so queueing a work item
 * runs its function at once, in the caller's context.
 */
struct once_work_item {
	void (*func)(struct once_work_item *work);
};

static void once_schedule_work(struct once_work_item *work)
{
	work->func(work);
}

/*
 * Module-reference seams: there is no module loader yet, so every call site
 * is built in and holding its module costs nothing.
 */
static void once_module_get(struct module *) {}
static void once_module_put(struct module *) {}

struct once_work {
	struct once_work_item work;
	struct static_key_true *key;
	struct module *module;
};

/* Runs in process context: the site is known to be done, so its branch goes. */
static void once_deferred(struct once_work_item *w)
{
	struct once_work *work = container_of(w, &once_work::work);

	BUG_ON(!static_key_enabled(work->key));
	static_branch_disable(work->key);
	once_module_put(work->module);
	kfree(work);
}

/*
 * Without memory the branch simply stays on: the site's done flag already
 * keeps its body from running again.
 */
extern "C" void once_disable_jump(struct static_key_true *key, struct module *mod)
{
	struct once_work *w = static_cast<struct once_work *>(kmalloc(sizeof(*w), GFP_ATOMIC));

	if (!w)
		return;

	w->work.func = once_deferred;
	w->key = key;
	w->module = mod;
	once_module_get(mod);
	once_schedule_work(&w->work);
}

static DEFINE_SPINLOCK(once_lock);

extern "C" bool __do_once_start(bool *done, unsigned long *flags)
{
	spin_lock_irqsave(&once_lock, *flags);
	if (*done) {
		spin_unlock_irqrestore(&once_lock, *flags);
		/* Keep the caller from running the body: the flag was set under our lock. */
		return false;
	}
	/* The lock stays held until __do_once_done. */
	return true;
}

extern "C" void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags,
			       struct module *mod)
{
	*done = true;
	spin_unlock_irqrestore(&once_lock, *flags);
	once_disable_jump(once_key, mod);
}

/*
 * Sleeping-lock seam: there are no mutexes yet, so the sleeping form is
 * serialised by a spin lock of its own, taken with interrupts left alone.
 */
static DEFINE_SPINLOCK(once_mutex);

extern "C" bool __do_once_sleepable_start(bool *done)
{
	spin_lock(&once_mutex);
	if (*done) {
		spin_unlock(&once_mutex);
		return false;
	}
	/* The lock stays held until __do_once_sleepable_done. */
	return true;
}

extern "C" void __do_once_sleepable_done(bool *done, struct static_key_true *once_key, struct module *mod)
{
	*done = true;
	spin_unlock(&once_mutex);
	once_disable_jump(once_key, mod);
}
