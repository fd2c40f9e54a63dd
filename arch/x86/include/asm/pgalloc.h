/* Allocating and installing page-table pages. */
#pragma once

#include <asm/pgtable.h>

struct mm_struct;

/* Install a missing table below an entry found empty; 0 or -ENOMEM. */
int __p4d_alloc(struct mm_struct *mm, pgd_t *pgd, unsigned long address);
int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address);
int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address);
int __pte_alloc_kernel(pmd_t *pmd);
