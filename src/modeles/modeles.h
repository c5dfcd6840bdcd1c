// Everything that crosses a boundary: records, states, dates, messages, JSON.
#pragma once

#include "modeles/agent.h"
#include "modeles/date.h"
#include "modeles/enregistrements.h"
#include "modeles/json.h"
#include "modeles/messages.h"
