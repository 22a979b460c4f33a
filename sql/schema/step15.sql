/* Step 15 -> 16: extra memo of the purchase-order edition. */

-- @unless-column CLIENTS.NOTE_DOP_VESKO
ALTER TABLE CLIENTS ADD NOTE_DOP_VESKO BLOB;
