# A consumer's Makefile: everything it knows of zavcfg comes from pkg-config.
#   make -f consumer.mk SRC=<dir of the sources>
CFLAGS += -Wall -Wextra $(shell pkg-config --cflags zavcfg)
LDLIBS += $(shell pkg-config --libs zavcfg)
VPATH = $(SRC)

all: machines probe
