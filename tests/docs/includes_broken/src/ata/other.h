// ata/ itself
