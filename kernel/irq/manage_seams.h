/* Stand-ins the request code calls until their owners exist (see the _seams.cpp files). */
#pragma once

struct irq_desc;
struct irqaction;
struct task_struct;

/* Interrupt thread body and its exit state (manage_seams.cpp). */
int irq_thread(void *data);
bool irq_thread_is_exiting(struct task_struct *t);

/* Reference on the module owning a line (manage_seams.cpp). */
bool irq_module_get(struct irq_desc *desc);
void irq_module_put(struct irq_desc *desc);

/* Power-management counting of installed actions (pm_seams.cpp). */
void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action);
void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action);

/* /proc/irq entries (proc_seams.cpp). */
void register_irq_proc(unsigned int irq, struct irq_desc *desc);
void register_handler_proc(unsigned int irq, struct irqaction *action);
void unregister_handler_proc(unsigned int irq, struct irqaction *action);
