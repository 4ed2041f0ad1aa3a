import microcontroller as MCU

MCU.on_next_reset(MCU.RunMode.BOOTLOADER)
MCU.reset()