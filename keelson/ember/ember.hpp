#pragma once
// The Ember interpreter's interface in one include: values and heap objects,
// containers, number text, contexts and host calls, the collector and the libraries.

#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/libraries.hpp"
#include "keelson/ember/numtext.hpp"
#include "keelson/ember/utf8.hpp"
#include "keelson/ember/value.hpp"
