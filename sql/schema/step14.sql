/* Step 14 -> 15: longer contact posts, cancelled tasks. */

ALTER TABLE CONTACTS ALTER POST TYPE VARCHAR(200);

INSERT INTO TASK_STATUS (ID_STATUS, STATUS)
SELECT 100, 'Отменена' FROM RDB$DATABASE
WHERE NOT EXISTS (SELECT 1 FROM TASK_STATUS WHERE ID_STATUS = 100);

/* Every top-level task in status 3 without an open step becomes cancelled. */
UPDATE TASKS SET ID_STATUS = 100
WHERE ID_TASK IN (SELECT ID_TASK FROM TASKS A
                  WHERE (ID_PARENT = -1) AND (A.ID_STATUS = 3)
                    AND NOT EXISTS (SELECT 0 FROM TASKS B
                                    WHERE B.ID_PARENT = A.ID_TASK AND B.IS_HISTORY IS NULL));
