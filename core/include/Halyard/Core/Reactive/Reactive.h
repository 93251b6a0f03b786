#pragma once
// Everything of the reactive module in one include.
#include <Halyard/Core/Reactive/BehaviorSubject.h>
#include <Halyard/Core/Reactive/CombineLatest.h>
#include <Halyard/Core/Reactive/ConnectableObservable.h>
#include <Halyard/Core/Reactive/Defer.h>
#include <Halyard/Core/Reactive/EventLoopScheduler.h>
#include <Halyard/Core/Reactive/FromAsync.h>
#include <Halyard/Core/Reactive/FromEvent.h>
#include <Halyard/Core/Reactive/ImmediateScheduler.h>
#include <Halyard/Core/Reactive/ManualScheduler.h>
#include <Halyard/Core/Reactive/Observable.h>
#include <Halyard/Core/Reactive/ObserveProperty.h>
#include <Halyard/Core/Reactive/ReplaySubject.h>
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Reactive/ThreadPoolScheduler.h>
#include <Halyard/Core/Reactive/Timer.h>
#include <Halyard/Core/Reactive/Unit.h>
