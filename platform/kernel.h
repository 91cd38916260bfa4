// The Windows kernel and its USB stack, for both builds. Kernel code includes this and no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// clang-format off
#include "begin_kernel_headers.h"

// The kernel's headers define these again, in ways that Clang rejects.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#define DECLSPEC_NOVTABLE
#define DECLSPEC_NOTHROW
// They include <mm3dnow.h>, which Clang has deprecated.
#define _CLANG_DISABLE_CRT_DEPRECATION_WARNINGS

// The inline forms use CR8 and GS, which only a real kernel can serve. It exports them as functions too, and so can
// the simulator.
#define KeGetCurrentIrql inlineKeGetCurrentIrql
#define PsGetCurrentThread inlinePsGetCurrentThread
#define KfRaiseIrql inlineKfRaiseIrql
#define KeLowerIrql inlineKeLowerIrql
#include <ntifs.h>
#undef KeGetCurrentIrql
#undef PsGetCurrentThread
#undef KfRaiseIrql
#undef KeLowerIrql
#define KeGetCurrentThread PsGetCurrentThread

#include <windef.h>
#include <usbdi.h>
extern "C" {
#include <usbdlib.h>
#include <usbbusif.h>
}

#include "end_kernel_headers.h"
// clang-format on

enum KAPC_ENVIRONMENT { OriginalApcEnvironment, AttachedApcEnvironment, CurrentApcEnvironment };

extern "C" {
NTKERNELAPI KIRQL NTAPI KeGetCurrentIrql();
NTKERNELAPI PETHREAD NTAPI PsGetCurrentThread();
NTKERNELAPI KIRQL NTAPI KfRaiseIrql(KIRQL level);
NTKERNELAPI void NTAPI KeLowerIrql(KIRQL level);

// The kernel exports these, but no header declares them.
NTKERNELAPI void NTAPI KeInitializeApc(PKAPC apc, PKTHREAD thread, KAPC_ENVIRONMENT environment,
                                       PKKERNEL_ROUTINE kernelRoutine, PKRUNDOWN_ROUTINE rundownRoutine,
                                       PKNORMAL_ROUTINE normalRoutine, KPROCESSOR_MODE mode, PVOID normalContext);
NTKERNELAPI BOOLEAN NTAPI KeInsertQueueApc(PKAPC apc, PVOID argument1, PVOID argument2, KPRIORITY increment);
}

// Flags for the priority argument of MmMapLockedPagesSpecifyCache.
constexpr ULONG MdlMappingNoWrite = 0x80000000;
constexpr ULONG MdlMappingNoExecute = 0x40000000;
